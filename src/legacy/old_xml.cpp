#include "legacy/old_xml.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <utility>

#include "base/utf.h"
#include "config/dacl.h"
#include "config/paths.h"
#include "frame/install_log.h"
#include "legacy/whole_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "xml/writer.h"
#include "xml/xml.h"
#include "xml/xml_text.h"

namespace {

using cvca::platform::GetErrors;
using cvca::platform::GetFileSystem;
namespace win_error = cvca::platform::win_error;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One element found by the scanner: where its name and trimmed content lie
// in the text, and where the scan goes on after its end tag.
struct Tag {
  std::size_t nameStart = 0;
  std::size_t nameLength = 0;
  std::size_t valueStart = 0;  // first byte of the trimmed content
  std::size_t contentEnd = 0;  // first zero byte after the trimmed content
  std::size_t resume = 0;      // just past the end tag
  bool standalone = false;     // markup without content or end tag: no entry, no children
};

// The scanner works in place on a zero-terminated text and writes zero
// bytes into it as it goes: over the "<" and ">" of each start tag, over the
// "<" of each end tag and over trailing blanks of each content. So the text
// before a child's "<" is what remains of its parent's value, and no scan
// inside an element passes the zero at the element's end. `limit` is the
// first zero byte at or after the cursor; the caller knows it without
// looking (the end of the text, or the end of the enclosing content).
class Scanner {
 public:
  explicit Scanner(std::string& text) : text_(text.data()) {}

  // The next element at the cursor, before limit; false when there is none
  // or it has no end tag. Moves the cursor past the element.
  bool ParseTag(std::size_t& cursor, std::size_t limit, Tag& tag) {
    const std::size_t open = Find('<', cursor, limit);
    if (open == limit) return false;
    text_[open] = '\0';
    const std::size_t nameStart = open + 1;
    // A comment may hold ">": it ends at "-->".
    const bool comment = std::string_view(text_ + nameStart, limit - nameStart).substr(0, 3) == "!--";
    const std::size_t close = comment ? FindCommentEnd(nameStart + 3, limit) : Find('>', nameStart, limit);
    if (close == limit) return false;
    text_[close] = '\0';
    const std::size_t contentStart = close + 1;
    const std::string_view name(text_ + nameStart, close - nameStart);
    cursor = contentStart;
    // An empty element ("<flag/>"), a declaration or processing instruction
    // ("<?xml ...?>"), a comment or a document type has no end tag: it holds
    // no value, and the elements after it are read as if it were not there.
    if (!name.empty() && (name.back() == '/' || name.front() == '?' || name.front() == '!')) {
      tag = Tag{nameStart, close - nameStart, contentStart, contentStart, contentStart, true};
      return true;
    }
    std::size_t endTag = 0;
    if (!ParseTagEnd(cursor, limit, name, endTag)) {
      GetErrors().SetLastError(win_error::kSuccess);
      InstallLog::Error("OldXML::ParseTag: could not find end tag: %s", name);
      return false;
    }
    // Trim the content in place: leading blanks are skipped, trailing
    // blanks become zero bytes.
    std::size_t start = contentStart;
    while (start < endTag && IsBlank(text_[start])) ++start;
    std::size_t end = endTag;
    while (end > start && IsBlank(text_[end - 1])) text_[--end] = '\0';
    tag = Tag{nameStart, close - nameStart, start, end, cursor};
    return true;
  }

  // Cuts the text at the next "<" before limit (the element is not
  // descended into).
  void CutAtNextTag(std::size_t cursor, std::size_t limit) {
    const std::size_t open = Find('<', cursor, limit);
    if (open != limit) text_[open] = '\0';
  }

  std::string_view Name(const Tag& tag) const { return {text_ + tag.nameStart, tag.nameLength}; }

  // The element's value as it stands now: its trimmed content up to the
  // first zero byte, which a child's "<" may have moved forward.
  std::string_view Value(const Tag& tag) const {
    const char* start = text_ + tag.valueStart;
    const void* zero = std::memchr(start, '\0', tag.contentEnd - tag.valueStart);
    return {start, zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - start)
                                   : tag.contentEnd - tag.valueStart};
  }

 private:
  std::size_t Find(char c, std::size_t from, std::size_t limit) const {
    if (from >= limit) return limit;
    const void* at = std::memchr(text_ + from, c, limit - from);
    return at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - text_) : limit;
  }

  // The ">" of the first "-->" from `from`, or limit.
  std::size_t FindCommentEnd(std::size_t from, std::size_t limit) const {
    if (from >= limit) return limit;
    const std::size_t at = std::string_view(text_ + from, limit - from).find("-->");
    return at == std::string_view::npos ? limit : from + at + 2;
  }

  // Finds "</name>" from the cursor: the first one wins, so an element
  // nested in one of the same name is not supported. Ends the content there
  // and moves the cursor past it.
  bool ParseTagEnd(std::size_t& cursor, std::size_t limit, std::string_view name, std::size_t& endTag) {
    pattern_.assign("</");
    pattern_.append(name);
    pattern_.push_back('>');
    const std::string_view region(text_ + cursor, limit - cursor);
    const std::size_t at = region.find(pattern_);
    if (at == std::string_view::npos) {
      InstallLog::Trace(TRACE_DETAIL, "OldXML::ParseTagEnd: did not find %s", pattern_);
      return false;
    }
    endTag = cursor + at;
    text_[endTag] = '\0';
    cursor = endTag + pattern_.size();
    return true;
  }

  char* text_;
  std::string pattern_;
};

// Paths compare as unsigned bytes; among equal paths the later arrival first.
bool FileOrder(const LegacyEntry& a, const LegacyEntry& b) {
  const int order = a.path.compare(b.path);  // char_traits<char>::compare is memcmp: unsigned bytes
  if (order != 0) return order < 0;
  return a.arrival > b.arrival;
}

constexpr std::string_view kPrivateKeyName = "client_prvkey";
constexpr std::string_view kPublicKeyName = "client_pubkey";

// The first element name of an entry's remaining path.
std::string_view FirstName(const LegacyEntry& entry) {
  const std::string_view rest = std::string_view(entry.path).substr(entry.rest);
  return rest.substr(0, rest.find('/'));
}

void DropFirstName(LegacyEntry& entry) {
  const std::size_t slash = entry.path.find('/', entry.rest);
  entry.rest = slash == std::string::npos ? LegacyEntry::kNoRest : slash + 1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A character XML lets a document hold.
bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the reference that starts at text[at] ("&"), when the
// reader takes it for one: a predefined entity or a character reference to
// a character XML allows. 0 for an "&" that stands for itself.
std::size_t ReferenceLength(std::string_view text, std::size_t at) {
  const std::size_t semicolon = text.find(';', at + 1);
  if (semicolon == std::string_view::npos || semicolon - at > 12) return 0;
  const std::string_view body = text.substr(at + 1, semicolon - at - 1);
  for (const std::string_view name : {"amp", "lt", "gt", "quot", "apos"}) {
    if (body == name) return body.size() + 2;
  }
  if (body.size() < 2 || body[0] != '#') return 0;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (!(hex ? IsHexDigit(c) : IsDigit(c))) return 0;
    const std::uint32_t digit = IsDigit(c) ? static_cast<std::uint32_t>(c - '0')
                                           : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    value = value * (hex ? 16u : 10u) + digit;
    if (value > 0x10FFFF) return 0;
  }
  return IsXmlChar(value) ? body.size() + 2 : 0;
}

// A value as element text that the reader gives back as the older format
// meant it: the references it holds stay and are read as what they stand
// for, as before; an "&" that begins none, "<" and the ">" of "]]>" are
// escaped; tabs and line ends are written as references, since the reader
// drops the blanks at the ends of every line.
void AppendText(std::string& out, std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    switch (c) {
      case '&':
        if (const std::size_t length = ReferenceLength(value, i); length != 0) {
          out.append(value.substr(i, length));
          i += length;
          continue;
        }
        out.append("&amp;");
        break;
      case '<': out.append("&lt;"); break;
      case '>': out.append(i >= 2 && value[i - 1] == ']' && value[i - 2] == ']' ? "&gt;" : ">"); break;
      case '\t': out.append("&#9;"); break;
      case '\n': out.append("&#10;"); break;
      case '\r': out.append("&#13;"); break;
      default: out.push_back(c); break;
    }
    ++i;
  }
}

// A value inside a CDATA section, which the reader gives back byte for
// byte: a "]]>" is split across two sections, and a carriage return, which
// the parser would turn into a line feed, is written as a reference between
// two sections.
void AppendCData(std::string& out, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '>' && i >= 2 && value[i - 1] == ']' && value[i - 2] == ']') {
      out.append("]]><![CDATA[>");
    } else if (c == '\r') {
      out.append("]]>&#13;<![CDATA[");
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

OldXML::OldXML() : OldXML(DefaultFileName()) {}

OldXML::OldXML(std::string fileName) : fileName_(std::move(fileName)) {}

std::string OldXML::DefaultFileName() { return cvca::config::ParentFile("local.xml"); }

std::string_view OldXML::Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void OldXML::Clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  entryBytes_ = 0;
  sorted_ = true;
}

std::int32_t OldXML::Insert(std::string_view path, std::string_view value) {
  entries_.push_back(LegacyEntry{std::string(path), std::string(value), LegacyEntry::kNoRest, arrivals_++});
  entryBytes_ += path.size() + value.size();
  sorted_ = false;
  return 1;
}

void OldXML::SortEntries() {
  if (sorted_) return;
  // One sort instead of a walk of the list per insertion: the same order,
  // in n log n.
  std::sort(entries_.begin(), entries_.end(), FileOrder);
  sorted_ = true;
}

const std::vector<LegacyEntry>& OldXML::Entries() {
  SortEntries();
  return entries_;
}

std::int32_t OldXML::Load() {
  Clear();
  try {
    auto& files = GetFileSystem();
    const std::u16string wideName = cvca::Utf8ToUtf16(fileName_);
    std::string text;
    std::size_t size = 0;
    std::string refusal;
    switch (cvca::legacy::ReadWholeFile(files, fileName_, text, size, refusal)) {
      case cvca::legacy::ReadStep::kDone:
        break;
      case cvca::legacy::ReadStep::kStat:
        InstallLog::ErrorW(u"OldXML::Load: _wstat %s", wideName);
        return 0;
      case cvca::legacy::ReadStep::kRefused:
        InstallLog::ErrorW(u"OldXML::Load: refused %s: %S", wideName, refusal);
        return 0;
      case cvca::legacy::ReadStep::kMemory:
        InstallLog::Error("OldXML::Load: malloc");
        return 0;
      case cvca::legacy::ReadStep::kOpen:
        InstallLog::Error("OldXML::Load: _tfopen_s");
        return 0;
      case cvca::legacy::ReadStep::kRead:
        InstallLog::Error("OldXML::Load: fread %i failed", static_cast<std::int32_t>(size));
        return 0;
    }
    InstallLog::Trace(TRACE_DETAIL, "OldXML::Load: read %i bytes", static_cast<std::int32_t>(size));
    return Scan(text) ? 1 : 0;
  } catch (...) {
    Clear();
    return 0;
  }
}

std::int32_t OldXML::LoadText(std::string_view bytes) {
  Clear();
  try {
    std::string text(bytes);
    text.push_back('\0');
    return Scan(text) ? 1 : 0;
  } catch (...) {
    Clear();
    return 0;
  }
}

bool OldXML::Scan(std::string& text) {
  // Nothing after the first zero byte is text: the scan never passes it.
  const std::size_t end = std::string_view(text.data(), text.size()).find('\0');
  Scanner scanner(text);

  // The open elements, outermost first; the path of the innermost one is
  // `path`, each frame remembers the length of its parent's path. Children
  // are entered before their parent is inserted, as a recursive descent
  // would, without the depth of the file reaching the machine stack.
  struct Frame {
    Tag tag;
    std::size_t parentPathLength;
  };
  std::vector<Frame> open;
  std::string path;
  std::size_t cursor = 0;
  bool cutDeepNesting = false;

  auto enter = [&](const Tag& tag) {
    open.push_back(Frame{tag, path.size()});
    if (open.size() > 1) path.push_back('/');
    path.append(scanner.Name(tag));
    cursor = tag.valueStart;
  };

  for (;;) {
    Tag top;
    if (!scanner.ParseTag(cursor, end, top)) break;
    if (top.standalone) {
      cursor = top.resume;
      continue;
    }
    path.clear();
    enter(top);
    while (!open.empty()) {
      Frame& frame = open.back();
      if (open.size() < kMaxDepth) {
        Tag child;
        if (scanner.ParseTag(cursor, frame.tag.contentEnd, child)) {
          if (child.standalone) {
            cursor = child.resume;
          } else {
            enter(child);
          }
          continue;
        }
      } else {
        scanner.CutAtNextTag(cursor, frame.tag.contentEnd);
        if (!cutDeepNesting) {
          cutDeepNesting = true;
          GetErrors().SetLastError(win_error::kSuccess);
          InstallLog::Error("OldXML::ParseTag: elements nested deeper than %i are not read: %s",
                            static_cast<std::int32_t>(kMaxDepth), path);
        }
      }
      // Every child is read: the element's value is what is left before
      // the first of them.
      const std::string_view value = scanner.Value(frame.tag);
      if (!value.empty()) {
        if (entryBytes_ + path.size() + value.size() > kMaxEntryBytes) {
          GetErrors().SetLastError(win_error::kNotEnoughMemory);
          InstallLog::Error("OldXML::Load: the entries need more than %u bytes",
                            static_cast<std::uint32_t>(kMaxEntryBytes));
          Clear();
          return false;
        }
        Insert(path, value);
      }
      cursor = frame.tag.resume;
      path.resize(frame.parentPathLength);
      open.pop_back();
    }
  }
  SortEntries();
  return true;
}

std::string OldXML::Text() {
  SortEntries();
  std::string out;
  if (entries_.empty()) return out;
  for (LegacyEntry& entry : entries_) entry.rest = 0;
  out.append("<config>");

  // One level of the document: the entries [node, end) share the enclosing
  // element `name`. Entries whose remaining path is used up are the
  // element's values; a run of entries whose remaining path starts with the
  // same name is one child element. Kept on a stack, not the machine's.
  struct Level {
    std::size_t node;
    std::size_t end;
    std::string_view name;
    bool cdata;
    std::size_t values;
  };
  std::vector<Level> levels;
  levels.push_back(Level{0, entries_.size(), {}, false, 0});
  // Open CDATA sections: inside one, text is written the CDATA way even in
  // a child element.
  std::size_t cdataDepth = 0;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.node == level.end) {
      const Level done = level;
      levels.pop_back();
      if (levels.empty()) break;
      if (done.cdata) {
        out.append("]]>");
        --cdataDepth;
      }
      out.append("</").append(done.name).append(">\n");
      levels.back().node = done.end;
      continue;
    }
    LegacyEntry& entry = entries_[level.node];
    if (entry.rest == LegacyEntry::kNoRest) {
      // Repeated elements: each further value gets an element of its own
      // (and a CDATA section of its own: the end tag must not stand inside one).
      if (level.values != 0) {
        if (level.cdata) out.append("]]>");
        out.append("</").append(level.name).append(">\n<").append(level.name).append(">");
        if (level.cdata) out.append("<![CDATA[");
      }
      const std::string_view value = Trim(entry.value);
      entry.value.assign(value.data(), value.size());
      if (cdataDepth != 0) {
        AppendCData(out, entry.value);
      } else {
        AppendText(out, entry.value);
      }
      ++level.values;
      ++level.node;
      continue;
    }
    const std::string_view name = FirstName(entry);
    // A key element inside another one is text of the section already open.
    const bool cdata = (name == kPrivateKeyName || name == kPublicKeyName) && cdataDepth == 0;
    out.append("<").append(name).append(">");
    if (cdata) {
      out.append("<![CDATA[");
      ++cdataDepth;
    }
    // The run of entries for this child: they stand together because the
    // list is sorted, except where a name with a byte below "/" sorts
    // between a name and its continuations; then the element is written
    // twice, as two siblings.
    std::size_t runEnd = level.node + 1;
    while (runEnd < level.end && entries_[runEnd].rest != LegacyEntry::kNoRest && FirstName(entries_[runEnd]) == name) {
      ++runEnd;
    }
    for (std::size_t i = level.node; i < runEnd; ++i) DropFirstName(entries_[i]);
    // `name` points into the first entry's path, which stays put while the
    // run is written.
    levels.push_back(Level{level.node, runEnd, name, cdata, 0});
  }
  out.append("</config>");
  // The reader drops lines of four bytes or fewer (a short line of a key).
  cvca::xml::KeepLinesReadable(out);
  return out;
}

void OldXML::LeaveOutWhatXmlCannotHold() {
  std::set<std::string, std::less<>> names;  // checked already
  const auto holdable = [&](const LegacyEntry& entry) {
    if (!cvca::xml::IsXmlText(entry.value)) {
      GetErrors().SetLastError(win_error::kInvalidParameter);
      InstallLog::Error("OldXML::SaveFile: left out %s: the value is not XML text", entry.path);
      return false;
    }
    const std::string_view path = entry.path;
    for (std::size_t start = 0;;) {
      const std::size_t slash = path.find('/', start);
      const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (names.count(name) == 0) {
        if (!cvca::xml::IsXmlName(name)) {
          GetErrors().SetLastError(win_error::kInvalidParameter);
          InstallLog::Error("OldXML::SaveFile: left out %s: not an element name", entry.path);
          return false;
        }
        names.emplace(name);
      }
      if (slash == std::string_view::npos) return true;
      start = slash + 1;
    }
  };
  std::vector<LegacyEntry> kept;
  kept.reserve(entries_.size());
  for (LegacyEntry& entry : entries_) {
    if (holdable(entry)) kept.push_back(std::move(entry));
  }
  entries_.swap(kept);
}

std::int32_t OldXML::SaveFile() {
  try {
    const std::u16string wideName = cvca::Utf8ToUtf16(fileName_);
    SortEntries();
    if (entries_.empty()) {
      // Nothing was read: an empty file would lose whatever the old one held.
      InstallLog::Trace(TRACE_INSTALL, "OldXML::SaveFile: nothing to write, %S is left as it is", wideName);
      return 0;
    }
    // A value XML cannot hold (control characters, bytes that are not
    // UTF-8) or a name that is not an element name would make a file that no
    // later load accepts: such an entry is left out, and the rest of the
    // configuration moves on. Its bytes stay in the copy of the old file.
    LeaveOutWhatXmlCannotHold();
    if (entries_.empty()) {
      InstallLog::Trace(TRACE_INSTALL, "OldXML::SaveFile: nothing to write, %S is left as it is", wideName);
      return 0;
    }
    const std::string text = Text();
    // The new file must load before it takes the old one's place.
    CXml check;
    if (check.LoadText(text, 0) != 1) {
      GetErrors().SetLastError(win_error::kInvalidParameter);
      InstallLog::ErrorW(u"OldXML::SaveFile: the rewritten %s would not load, it is left as it is", wideName);
      return 0;
    }
    // Written beside the file and then put in its place: a full disk or a
    // crash leaves the old file whole, never a torn one. The new file is
    // opened to Authenticated Users through its handle before it takes the
    // name. A reader holding the file does not cost the rewrite: the caller
    // keeps the old bytes as local.v2 first.
    using cvca::platform::WriteStep;
    cvca::platform::WriteOptions options;
    options.prepare = [](cvca::platform::File& file) { (void)Util::DaclSetAuthenticatedUsers(file); };
    options.inPlaceWhenHeld = true;
    switch (cvca::platform::WriteReplacing(GetFileSystem(), fileName_, text, options)) {
      case WriteStep::kDone:
        break;
      case WriteStep::kDoneInPlace:
        InstallLog::TraceW(TRACE_INSTALL, u"OldXML::SaveFile: %s is held open by another program: written in place",
                           wideName);
        break;
      case WriteStep::kAccess:
        InstallLog::ErrorW(u"OldXML::SaveFile: the access rules of %s could not be carried over: it stays as it was",
                           wideName);
        return 0;
      case WriteStep::kRead:
      case WriteStep::kCreate:
        InstallLog::Error("OldXML::SaveFile: _tfopen_s");
        return 0;
      case WriteStep::kWrite:
      case WriteStep::kSync:
        InstallLog::ErrorW(u"OldXML::SaveFile: failed to write %s", wideName);
        return 0;
      case WriteStep::kReplace:
        InstallLog::ErrorW(u"OldXML::SaveFile: failed to replace %s", wideName);
        return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}
