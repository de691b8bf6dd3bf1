// Reads a test's whole output from stdin and passes it on to stdout line by
// line. Exits with 1 when a line shows what maskClearSecrets() finds, after
// naming the lines (masked); with 0 otherwise.

#include <QString>

#include <cstdio>
#include <iostream>
#include <string>

#include "SecretGuard.h"

int main()
{
    constexpr int kShown = 5;
    std::ios::sync_with_stdio(false);
    int count = 0;
    QStringList shown;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        bool found = false;
        const QString masked = zol::test::maskClearSecrets(QString::fromUtf8(line.data(), int(line.size())), &found);
        if (!found)
            continue;
        ++count;
        if (shown.size() < kShown)
            shown << masked;
    }
    if (count == 0)
        return 0;
    std::fprintf(stdout, "FAIL!  : a telephone, token or signed query reached the log in %d line(s):\n", count);
    for (const QString& masked : qAsConst(shown))
        std::fprintf(stdout, "   %s\n", qPrintable(masked));
    std::fflush(stdout);
    return 1;
}
