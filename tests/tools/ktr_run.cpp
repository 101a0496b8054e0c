// ktr_run: headless runner for the emulated machines; modes are added as the machines grow.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: ktr_run MODE [options]\n");
        return argc < 2 ? 1 : 0;
    }
    std::fprintf(stderr, "ktr_run: unknown mode '%s'\n", argv[1]);
    return 1;
}
