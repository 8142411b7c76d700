// OldXML: the reader and writer of the older local.xml format.
//
// The older format has no `config` root: its paths begin at its top-level
// elements (such as `agent`), and several top-level elements may stand side
// by side. A plain tag scanner reads it into (path, value) entries, sorted by
// path, and the writer puts them back as nested elements under one `config`
// root, which the configuration store can load. Only start tags, end tags
// and text are understood; empty elements, declarations, processing
// instructions and comments are passed over. Values are read byte for byte;
// the writer escapes what XML would not take back as written, keeps the
// references the older file holds, and writes nothing that does not load.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LegacyEntry {
  std::string path;   // element names from the top-level element down, joined by "/"
  std::string value;  // the element's text, trimmed when it was read
  // Working position while writing: the part of path not yet written as an
  // element (an offset into path), or kNoRest once it is used up.
  std::size_t rest = kNoRest;
  std::uint64_t arrival = 0;  // reading order; among equal paths the latest stands first

  static constexpr std::size_t kNoRest = static_cast<std::size_t>(-1);
};

class OldXML {
 public:
  // Elements nested deeper than this are not descended into: their text is
  // cut at the first deeper tag, as a tag without its end tag cuts it.
  static constexpr std::size_t kMaxDepth = 100;
  // A reading whose paths and values need more than this is refused whole:
  // no local.xml of the older format comes near it, and a crafted one could
  // make the copies of long paths grow with the square of the file.
  static constexpr std::size_t kMaxEntryBytes = std::size_t{64} << 20;

  // "..\local.xml" beside the install directory (the current directory).
  OldXML();
  // Another file, named as the file system takes it.
  explicit OldXML(std::string fileName);
  OldXML(const OldXML&) = delete;
  OldXML& operator=(const OldXML&) = delete;

  // 1: the file was read (the entries hold what the scanner found, possibly
  // nothing); 0: it cannot be read (no entries).
  std::int32_t Load();
  // Scans bytes held in memory exactly as Load scans the file's bytes.
  std::int32_t LoadText(std::string_view bytes);
  // 1: the file was written. 0: it cannot be opened or written, there is
  // nothing to write, or the new text would not load; then the file is left
  // as it was. Entries that a file cannot hold are left out first.
  std::int32_t SaveFile();
  // Releases every entry.
  void Clear();
  // Adds an entry with copies of path and value; it stands before every
  // entry of the same path added earlier. Always 1.
  std::int32_t Insert(std::string_view path, std::string_view value);

  // The entries in file order: ascending by path in byte order, the
  // latest-read first among equal paths.
  const std::vector<LegacyEntry>& Entries();
  // The document SaveFile writes for the entries (empty without entries);
  // each entry's rest is consumed, as by SaveFile.
  std::string Text();
  const std::string& FileName() const { return fileName_; }

  static std::string DefaultFileName();
  // Strips leading and trailing blanks, tabs, CR and LF.
  static std::string_view Trim(std::string_view text);

 private:
  bool Scan(std::string& text);
  void SortEntries();
  // Drops, with an error line each, the entries a file cannot hold.
  void LeaveOutWhatXmlCannotHold();

  std::string fileName_;
  std::vector<LegacyEntry> entries_;
  std::uint64_t arrivals_ = 0;
  std::size_t entryBytes_ = 0;
  bool sorted_ = true;
};
