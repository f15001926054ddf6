/* Includes a header of veskimg and prints its words, one per line, as
 * sixteen binary digits: the text image without its long calls' blanks. */
#include <stdio.h>

#include IMAGE_HEADER

#define CAT(a, b) a##b
#define LENGTH(name) CAT(name, _length)

int main(void) {
    size_t i;
    for (i = 0; i < LENGTH(IMAGE_NAME); ++i) {
        int b;
        for (b = 15; b >= 0; --b) putchar((IMAGE_NAME[i] >> b) & 1 ? '1' : '0');
        putchar('\n');
    }
    return ferror(stdout) != 0;
}
