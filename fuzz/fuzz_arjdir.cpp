// The ARJ directory reader on arbitrary files.
#include "catalogue/arj_directory.h"
#include "fuzz/fuzz_file.h"

using namespace qv;

// Damaged input may be refused with any status; only a successful read must give as many names as
// records.
QV_FUZZ_TARGET(arjdir) {
  qvfuzz::InputFile file(data, size);
  ArjDirectory records;
  std::vector<std::string> names;
  if (ReadArjDirectory(file.handle(), records, names) == 0) {
    qvfuzz::Check(records.size() == names.size(), "the directory lists differ in length");
  }
  return 0;
}
