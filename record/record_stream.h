// The production record's CSV read as a stream: the bytes arrive in pieces of any size (a
// file read in fixed-size chunks), and each record is handed on as soon as its line ends,
// its fields parsed where they arrive. The rules are those of CsvReader (record_csv.h): blank
// lines carry no record, a quote opens a field only at its start, a doubled quote inside
// quotes is one quote, a quoted field may hold line ends (counted as lines), CR, LF and CR LF
// end a line, a quote left open runs to the end of the text and damages that record.
//
// Memory does not grow with the input: of each field only an excerpt is kept (a longer one
// is cut at a character boundary and marked "..."), and of a record only the first fields;
// the count of fields is still the true one. A record line of a gigabyte costs what a short
// one does, and the fields' buffers are kept from record to record, so that a stream of
// ordinary records allocates nothing once the first has been read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::record {

// The most bytes kept of one field: far more than any field the writer writes (a unit name,
// a result text, a time).
inline constexpr std::size_t kFieldExcerpt = 256;
// The most fields kept of one record: far more than the record's columns.
inline constexpr std::size_t kKeptFields = 1024;

// One record as the stream hands it on; valid only during the call.
struct StreamRecord {
  // The kept fields (at most kKeptFields), each an excerpt of at most kFieldExcerpt bytes
  // and "..." after a cut.
  std::vector<std::string_view> fields;
  std::size_t fieldCount = 0;  // the fields the record really has
  int line = 0;                // the line it starts on (1: the first)
  bool ended = false;          // ended by a line end (not by the end of the text)
  bool damaged = false;        // a quote left open ran to the end of the text
};

class CsvStream {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // false: no more records are wanted (the stream reads nothing further).
    virtual bool Record(const StreamRecord& record) = 0;
  };

  explicit CsvStream(Sink& sink) : sink_(sink) {}

  // The next bytes of the text.
  void Feed(std::string_view bytes);
  // The end of the text: a record without its line end is handed on now.
  void Finish();
  // The sink asked for no more.
  bool Stopped() const { return stopped_; }

 private:
  void StartRecord();
  void Append(const char* data, std::size_t size);
  void EndField();
  void EndRecord(bool ended);

  Sink& sink_;
  bool stopped_ = false;
  bool inRecord_ = false;
  bool quoted_ = false;
  bool quotePending_ = false;  // a quote inside quotes: closes the field or doubles
  bool crPending_ = false;     // a CR ended a line: an LF right after belongs to it
  int line_ = 1;
  std::size_t fieldLength_ = 0;  // the current field's true length
  std::size_t fieldCount_ = 0;
  std::vector<std::string> kept_;  // the kept fields' excerpts, reused
  StreamRecord record_;
};

}  // namespace velmir::record
