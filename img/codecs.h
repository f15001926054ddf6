// The writers (write.cc) and readers (read.cc) of the formats, which their
// rows in formats.cc name. A writer fails only through the sink, or with
// error set for a memory the format cannot hold; a reader throws BadInput,
// ReadFailed or std::bad_alloc (read.h).
#pragma once

#include <cstdint>
#include <string>

#include "read.h"

namespace img {

bool WriteReadmemh(const Memory& m, const WriteOptions& o, Sink& out, std::string& error);
bool WriteReadmemb(const Memory& m, const WriteOptions& o, Sink& out, std::string& error);
bool WriteMif(const Memory& m, const WriteOptions& o, Sink& out, std::string& error);
bool WriteCoe(const Memory& m, const WriteOptions& o, Sink& out, std::string& error);
bool WriteIhex(const Memory& m, const WriteOptions& o, Sink& out, std::string& error);
bool WriteIhexWord(const Memory& m, const WriteOptions& o, Sink& out, std::string& error);
bool WriteRaw(const Memory& m, const WriteOptions& o, Sink& out, std::string& error);
bool WriteC(const Memory& m, const WriteOptions& o, Sink& out, std::string& error);

Loaded ReadReadmemh(Input& in, uint64_t limit, bool little_endian);
Loaded ReadMif(Input& in, uint64_t limit, bool little_endian);
Loaded ReadIhex(Input& in, uint64_t limit, bool little_endian);
Loaded ReadIhexWord(Input& in, uint64_t limit, bool little_endian);
Loaded ReadRaw(Input& in, uint64_t limit, bool little_endian);

}  // namespace img
