// Archive detection on arbitrary files.
#include "catalogue/archive_kind.h"
#include "fuzz/fuzz_file.h"

using namespace qv;

QV_FUZZ_TARGET(detect) {
  qvfuzz::InputFile file(data, size);
  StatusCode status = 0;
  // The status is not checked: even when detection fails, the kind must lie between
  // kArchiveUnknown and kArchiveLha.
  const ArchiveKind kind = DetectArchiveKind(file.handle(), status);
  qvfuzz::Check(kind >= kArchiveUnknown && kind <= kArchiveLha, "no such archive kind");
  return 0;
}
