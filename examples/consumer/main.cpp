// A small host program on the installed libraries: it loads the text file driver plug-in,
// declares a text file, writes three records, reads them back forwards and by pointer, and
// checks the bytes on disk.
//   qorasc_consumer [DRIVER]   (default: the plug-in path the build was given)
#include <qorasc/errors.h>
#include <qorasc/file_statements.h>
#include <qorasc/host_file.h>
#include <qorasc/version.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Stops the program when the last statement left an error.
void check(const char* statement) {
  if (Qor$ERRORCODE() != 0) {
    std::fprintf(stderr, "%s: error %d (%s) %s\n", statement, Qor$ERRORCODE(), Qor$ERROR(),
                 Qor$FILEERROR());
    std::exit(1);
  }
}

// The record buffer is fixed length: text, then blanks.
void setRecord(HostFile* file, const std::string& text) {
  std::memset(file->hostRecordBuffer, ' ', file->hostRecordLength);
  std::memcpy(file->hostRecordBuffer, text.data(), text.size());
}

std::string record(const HostFile* file) {
  std::string text(file->hostRecordBuffer, file->hostRecordLength);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string driverPath = argc > 1 ? argv[1] : QORASC_DRIVER_PATH;
  std::string problem;
  const DrvReg* driver = host::loadDriver(driverPath, "Asc$DrvReg", &problem);
  if (driver == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", driverPath.c_str(), problem.c_str());
    return 1;
  }

  char folder[] = "/tmp/qorasc-consumer-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string path = std::string(folder) + "/fruit.txt";

  host::FileDeclaration declaration;
  declaration.name = path;
  declaration.recordLength = 20;
  declaration.attributeBits = 0x04;  // the program may create the file
  declaration.driver = driver;
  HostFile* file = host::newHostFile(declaration);

  Qor$FILE_CREATE(file);
  check("CREATE");
  Qor$FILE_OPEN(file, 0x22);  // read/write, deny write
  check("OPEN");
  std::vector<uint32_t> pointers;
  for (const char* fruit : {"apples", "pears", "plums"}) {
    setRecord(file, fruit);
    Qor$FILE_ADD(file);
    check("ADD");
    pointers.push_back(static_cast<uint32_t>(Qor$FILE_POINTER(file)));
  }

  std::vector<std::string> read;
  Qor$FILE_SETf(file);
  check("SET");
  for (;;) {
    Qor$FILE_NEXT(file);
    if (Qor$ERRORCODE() == 33) break;  // no more records
    check("NEXT");
    read.push_back(record(file));
  }
  Qor$FILE_GETfl(file, pointers[1]);
  check("GET");
  const std::string second = record(file);
  Qor$FILE_CLOSE(file);
  check("CLOSE");
  host::deleteHostFile(file);

  std::ifstream disk(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(disk), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  std::remove(folder);

  const std::vector<std::string> expected{"apples", "pears", "plums"};
  if (read != expected || second != "pears" || bytes != "apples\r\npears\r\nplums\r\n") {
    std::fprintf(stderr, "unexpected: %zu records read, GET gave \"%s\", %zu bytes on disk\n",
                 read.size(), second.c_str(), bytes.size());
    return 1;
  }
  std::printf("qorasc %s: %zu records written and read back through %s\n", QORASC_VERSION,
              read.size(), driverPath.c_str());
  return 0;
}
