/* The profiler as the design describes it, for the benchmark's comparison:
 * the trace read value by value with fscanf("%d"), the shares of all 65536
 * addresses, the listing streamed line by line to the profile. Values
 * outside 0 to 65535 are skipped so that it counts what veskprof
 * counts.
 *
 *   classic_prof tracefile symfile outputfile
 */
#include <cstdio>
#include <cstring>

static long long pcoccur[65536];
static float histogram[65536];

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("USAGE: veskprof tracefile symfile outputfile\n", stderr);
        return 1;
    }
    FILE *pctrace = fopen(argv[1], "r");
    if (!pctrace) return 1;
    FILE *sym = fopen(argv[2], "r");
    if (!sym) return 1;
    FILE *profile = fopen(argv[3], "w");
    if (!profile) return 1;
    long long total = 0;
    int v;
    while (fscanf(pctrace, "%d", &v) == 1) {
        if (v < 0 || v > 65535) continue;
        ++pcoccur[v];
        ++total;
    }
    for (int a = 0; a < 65536; ++a) histogram[a] = (float)((double)pcoccur[a] * 100.0 / (double)total);
    /* The text after the last newline is one more line, also when empty. */
    char line[1024];
    int more = 1;
    while (more) {
        if (!fgets(line, sizeof line, sym)) {
            line[0] = '\0';
            more = 0;
        } else if (strchr(line, '\n')) {
            line[strcspn(line, "\n")] = '\0';
        } else {
            more = 0;
        }
        const char *p = line;
        while (*p == ' ') ++p;
        float value = 0.0f;
        unsigned address;
        if (*p == '[' && sscanf(p + 1, "%X", &address) == 1 && address <= 0xFFFF) value = histogram[address];
        if ((double)value >= 0.01)
            fprintf(profile, "%6.2f %% :  %s\n", (double)value, line);
        else
            fprintf(profile, "         :  %s\n", line);
    }
    fclose(pctrace);
    fclose(sym);
    return fclose(profile) != 0;
}
