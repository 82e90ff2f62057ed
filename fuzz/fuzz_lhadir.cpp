// The LHA directory reader on arbitrary files.
#include "catalogue/lha_directory.h"
#include "fuzz/fuzz_file.h"

using namespace qv;

// A read that fails is an accepted result; after one that succeeds, records and names must have
// equal lengths.
QV_FUZZ_TARGET(lhadir) {
  qvfuzz::InputFile file(data, size);
  LhaDirectory records;
  std::vector<std::string> names;
  if (ReadLhaDirectory(file.handle(), records, names) == 0) {
    qvfuzz::Check(records.size() == names.size(), "the directory lists differ in length");
  }
  return 0;
}
