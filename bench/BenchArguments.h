#pragma once
// A benchmark's command line: --help prints the usage (exit code 0); an option it does not
// know, one argument too many, or a value outside its range is refused before any work, saying
// which, with the usage (exit code 2).

#include <QByteArray>

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>

class BenchArguments
{
public:
    // usage: the arguments after the program's name, for instance "[rounds] [ms per round]".
    BenchArguments(int argc, char **argv, const char *usage, int most)
        : m_argc(argc), m_argv(argv), m_usage(usage)
    {
        for (int i = 1; i < argc; ++i) {
            const QByteArray word(argv[i]);
            if (word == "--help") {
                printUsage(stdout);
                std::exit(0);
            }
            if (word.startsWith('-') && word.size() > 1 && !std::isdigit(static_cast<unsigned char>(word.at(1))))
                refuse(QByteArray("unknown option ") + word);
        }
        if (argc - 1 > most)
            refuse(QByteArray("too many arguments (at most ") + QByteArray::number(most) + ")");
    }

    bool has(int index) const { return index < m_argc; }
    QByteArray text(int index, const QByteArray &fallback) const
    {
        return has(index) ? QByteArray(m_argv[index]) : fallback;
    }

    // The whole number at the index (1 is the first argument), or the fallback where absent.
    long long number(int index, const char *name, long long fallback, long long lowest, long long highest) const
    {
        if (!has(index))
            return fallback;
        bool ok = false;
        const long long value = QByteArray(m_argv[index]).toLongLong(&ok);
        if (!ok || value < lowest || value > highest)
            refuse(QByteArray(name) + " must be a whole number from " + QByteArray::number(lowest) + " to "
                   + QByteArray::number(highest) + ", not \"" + QByteArray(m_argv[index]) + "\"");
        return value;
    }

    // A failure after the arguments were taken: a message and exit code 1.
    [[noreturn]] void fail(const QByteArray &message) const
    {
        std::fprintf(stderr, "%s: %s\n", programName(), message.constData());
        std::exit(1);
    }

private:
    const char *programName() const
    {
        const char *slash = std::strrchr(m_argv[0], '/');
        return slash ? slash + 1 : m_argv[0];
    }
    void printUsage(std::FILE *to) const { std::fprintf(to, "Usage: %s %s\n", programName(), m_usage); }
    [[noreturn]] void refuse(const QByteArray &why) const
    {
        std::fprintf(stderr, "%s: %s\n", programName(), why.constData());
        printUsage(stderr);
        std::exit(2);
    }

    int m_argc;
    char **m_argv;
    const char *m_usage;
};
