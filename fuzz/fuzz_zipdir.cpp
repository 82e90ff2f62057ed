// The ZIP directory and comment readers on arbitrary files.
#include "catalogue/zip_directory.h"
#include "fuzz/fuzz_file.h"

using namespace qv;

QV_FUZZ_TARGET(zipdir) {
  qvfuzz::InputFile file(data, size);
  ZipDirectory entries;
  NameList names;
  // The lists are compared only after a successful read, which returns 0.
  if (ReadZipDirectory(file.handle(), entries, names) == 0) {
    qvfuzz::Check(entries.size() == names.size(), "the directory lists differ in length");
    // The text is dropped; the call is made to run AttrText on arbitrary attributes and flags.
    for (const ZipDirEntry& e : entries) AttrText(e.externalAttributes(), e.flags());
  }
  StatusCode status = 0;
  // Runs even when the directory was refused.
  const std::string comment = ReadZipComment(file.handle(), status);
  qvfuzz::Check(status == 0 || comment.empty(), "a failed comment read gave text");
  return 0;
}
