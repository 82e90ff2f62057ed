/*
 * Reports a full disk on stderr, naming the file through the descriptor's /proc/self/fd link, or
 * by handle number if that fails.
 */
#include "host/disk_full.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace qv {

void ReportDiskFull(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char path[PATH_MAX] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  if (readlink(link.c_str(), path, sizeof path - 1) <= 0) std::snprintf(path, sizeof path, "handle %d", fd);
  std::fprintf(stderr, "Disk full while writing %s\n", path);
}

}  // namespace qv
