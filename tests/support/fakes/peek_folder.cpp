// Another user polling a folder: run as a second uid, it lists <folder> over and over and tries
// to read every entry whose name begins with <prefix>, until SIGTERM. It prints "watching" once
// it has listed the folder, and at the end one line of counts: "listings N seen N opened N
// leaked N", where opened counts the entries it could open for reading and leaked those whose
// bytes held <needle>. A listing that fails counts nothing.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
std::atomic<bool> g_stop{false};

void onTerm(int)
{
    g_stop = true;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "peek_folder: expected <folder> <prefix> <needle>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string prefix = argv[2];
    const std::string needle = argv[3];
    std::signal(SIGTERM, onTerm);
    unsigned long listings = 0, seen = 0, opened = 0, leaked = 0;
    bool announced = false;
    while (!g_stop) {
        DIR *dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            ::usleep(1000);
            continue;
        }
        ++listings;
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
                continue;
            ++seen;
            const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            ++opened;
            std::string bytes;
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
            if (bytes.find(needle) != std::string::npos)
                ++leaked;
        }
        ::closedir(dir);
        if (!announced) {
            std::printf("watching\n");
            std::fflush(stdout);
            announced = true;
        }
    }
    std::printf("listings %lu seen %lu opened %lu leaked %lu\n", listings, seen, opened, leaked);
    return 0;
}
