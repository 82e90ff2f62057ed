// The line on standard error that a full disk gets. The callers see only a
// short count, which their messages read as a damaged archive.
#pragma once

namespace qv {

// Names the file open under the descriptor as the one that could not be written.
void ReportDiskFull(int fd);

}  // namespace qv
