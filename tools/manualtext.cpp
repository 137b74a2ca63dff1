// manualtext: the sysop's manual as the plain text shipped in the release.
//   manualtext MANUAL.md OUT    (UTF-8 with LF line ends; the release
//                                packer turns it into code page 437, CR LF)
// Exit code 1, naming the source lines, when a line stays wider than 79.
#include "tools/manualtext.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: manualtext MANUAL.md OUT\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        fprintf(stderr, "manualtext: cannot read %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    std::string markdown;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) markdown.append(buffer, n);
    fclose(in);

    std::vector<int> tooWide;
    std::string text = ManualToText(markdown, &tooWide);
    for (int line : tooWide)
        fprintf(stderr, "manualtext: %s:%d: comes out wider than %d columns\n", argv[1], line, MANUAL_TEXT_WIDTH);
    FILE* out = fopen(argv[2], "wb");
    if (!out || fwrite(text.data(), 1, text.size(), out) != text.size() || fclose(out) != 0) {
        fprintf(stderr, "manualtext: cannot write %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    return tooWide.empty() ? 0 : 1;
}
