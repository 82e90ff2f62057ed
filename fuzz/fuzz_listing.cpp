// The directory listing on arbitrary files: detection, then whichever reader
// the kind calls for, then the listing's text.
#include <fcntl.h>

#include "catalogue/listing.h"
#include "fuzz/fuzz_file.h"
#include "host/console.h"

using namespace qv;

QV_FUZZ_TARGET(listing) {
  static const int nowhere = open("/dev/null", O_RDWR);
  { qvfuzz::InputFile file(data, size); }
  ConsoleOpen(nowhere, nowhere);
  std::string specs[] = {"*.*", "", "", "", "", "", "", "", "", ""};
  ViewArchive(qvfuzz::InputFileName(), specs);
  ConsoleClose();
  return 0;
}
