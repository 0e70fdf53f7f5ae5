/* The file-system floor of a library scan, single-threaded.
 *
 * Usage: scan_floor read|stat ROOT
 *   read  lists every chip folder under ROOT, stats every entry in it and
 *         reads every file whose name ends in ".json" once;
 *   stat  the same walk without reading anything.
 * Prints the number of chips, files and bytes read, so the work cannot be
 * optimised away. Built by bench/scan_bench.sh.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[1 << 20];

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "read") != 0 && strcmp(argv[1], "stat") != 0)) {
        fprintf(stderr, "usage: scan_floor read|stat ROOT\n");
        return 2;
    }
    int reading = strcmp(argv[1], "read") == 0;
    DIR* root = opendir(argv[2]);
    if (root == NULL) {
        perror(argv[2]);
        return 1;
    }
    long chips = 0, files = 0;
    long long bytes = 0;
    struct dirent* chip;
    while ((chip = readdir(root)) != NULL) {
        if (chip->d_name[0] == '.') {
            continue;
        }
        int fd = openat(dirfd(root), chip->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        DIR* folder = fdopendir(fd);
        if (folder == NULL) {
            close(fd);
            continue;
        }
        ++chips;
        struct dirent* entry;
        while ((entry = readdir(folder)) != NULL) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            struct stat st;
            if (fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
                continue;
            }
            ++files;
            size_t len = strlen(entry->d_name);
            if (reading && len > 5 && strcmp(entry->d_name + len - 5, ".json") == 0) {
                int file = openat(fd, entry->d_name, O_RDONLY | O_CLOEXEC);
                if (file >= 0) {
                    ssize_t n;
                    while ((n = read(file, buffer, sizeof buffer)) > 0) {
                        bytes += n;
                    }
                    close(file);
                }
            }
        }
        closedir(folder);
    }
    closedir(root);
    printf("%ld chips, %ld files, %lld bytes read\n", chips, files, bytes);
    return 0;
}
