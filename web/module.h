// The C interface of the page's module (web/module.cc), which the page's
// script calls: the page's files by name, one assembly, an image in the
// formats of veskimg, the fields of a word, the kinds of words, the
// scanner's character classes and column-1 words, a run of the profiler on
// files of the module. Every answer is a text (JSON
// where it says so) valid until the next call.
#pragma once

extern "C" {
void web_clear();
void web_file(const char* name, const char* text);
const char* web_assemble(const char* options, const char* source, const char* out);
const char* web_output(int which);
int web_output_size(int which);
const char* web_describe(int word, int form, int index);
const char* web_format(const char* format, const char* source, const char* image);
int web_word_kind(const char* word);
const char* web_language();
const char* web_line_head(const char* line);
int web_put(const char* name, const char* data, int size);
const char* web_profile(const char* dir, const char* args);
const char* web_read(const char* name);
int web_read_size();
}
