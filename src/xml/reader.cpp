// CXml: reading files and text through Expat.
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "base/utf.h"
#include "frame/file_limits.h"
#include "frame/install_log.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "xml/digest.h"
#include "xml/load_errors.h"
#include "xml/node.h"
#include "xml/xml.h"

namespace cvca::xml {

// The reader's state during one Load or Parse, handed to the callbacks.
class Reader {
 public:
  Reader(CXml& document, DigestState& digest) : document_(document), digest_(digest) {}
  ~Reader() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool Create() {
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) return false;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::OnStart, &Reader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::OnCharacters);
    XML_SetCdataSectionHandler(parser_, &Reader::OnCDataStart, &Reader::OnCDataEnd);
    XML_SetStartDoctypeDeclHandler(parser_, &Reader::OnDoctypeStart);
    current_ = document_.root_;
    return true;
  }

  // One piece; false once the parser reports an error.
  bool Feed(const char* data, std::size_t size, bool isFinal = false) {
    if (failed_) return false;
    if (size > 0x7FFFFFFF) {
      failed_ = true;
      return false;
    }
    if (XML_Parse(parser_, data, static_cast<int>(size), isFinal ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
      failed_ = true;
    }
    if (broken_) failed_ = true;
    return !failed_;
  }

  XML_Parser parser() const { return parser_; }

 private:
  // Space, tab, carriage return, line feed: one test against a bit mask.
  static bool IsBlank(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && ((std::uint64_t{1} << byte) & kBlankBits) != 0;
  }
  static constexpr std::uint64_t kBlankBits =
      (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') | (std::uint64_t{1} << '\r') | (std::uint64_t{1} << '\n');
  static bool AllBlank(std::string_view text) {
    for (const char c : text) {
      if (!IsBlank(c)) return false;
    }
    return true;
  }

  // Whether the piece being reported stands for an entity or character
  // reference ("&amp;", "&#32;") rather than literal text.
  bool FromReference() const {
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(parser_, &offset, &size);
    return context != nullptr && offset >= 0 && offset < size && context[offset] == '&';
  }

  // Without a document type, references are the predefined entities and
  // character references: one character, at most 4 bytes. Only entities a
  // document type declares can stand for longer text.
  bool MayBeReference(std::string_view piece) const { return piece.size() <= 4 || doctype_; }

  void ResetPieces() {
    afterReference_ = false;
    DropHeldBlanks();
  }

  static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<Reader*>(user);
    try {
      self->Start(name, attributes);
    } catch (...) {
      self->Break();
    }
  }
  static void XMLCALL OnEnd(void* user, const XML_Char* name) {
    auto* self = static_cast<Reader*>(user);
    try {
      self->End(name);
    } catch (...) {
      self->Break();
    }
  }
  static void XMLCALL OnCharacters(void* user, const XML_Char* data, int length) {
    auto* self = static_cast<Reader*>(user);
    if (self == nullptr) {
      InstallLog::Error("CXml::CharacterHandler: this is null.");
      return;
    }
    if (length <= 0) return;
    try {
      const std::string_view piece(data, static_cast<std::size_t>(length));
      self->digest_.CharacterData(piece);
      if (self->SkipsBlanks(piece)) return;
      self->Characters(piece);
    } catch (...) {
      self->Break();
    }
  }
  static void XMLCALL OnCDataStart(void* user) {
    auto* self = static_cast<Reader*>(user);
    self->current_->cdata = true;
  }
  static void XMLCALL OnCDataEnd(void*) {}
  static void XMLCALL OnDoctypeStart(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader*>(user)->doctype_ = true;
  }

  // Out of memory inside a callback: stop the parser, the load fails.
  void Break() {
    broken_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  void Start(const char* name, const char** attributes) {
    ResetPieces();
    CommitText();
    Node* element = AppendReadChild(current_, name);  // no text is being gathered now
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
      if (attributes[i + 1] == nullptr) continue;
      // Expat reports each name once, in document order: append directly.
      Attribute* raw = NewAttribute(element, attributes[i], attributes[i + 1]);
      if (element->lastAttribute == nullptr) {
        element->attributes = raw;
      } else {
        element->lastAttribute->next = raw;
      }
      element->lastAttribute = raw;
    }
    current_ = element;
    ++depth_;
    element->state = kStartRead;
    digest_.StartElement(element, name, attributes);
  }

  void End(const char* /*name*/) {
    ResetPieces();
    CommitText();
    Node* element = current_;
    digest_.EndElement(element);
    element->state = kEndRead;
    if (element->parent != nullptr) current_ = element->parent;
    --depth_;
  }

  // Most pieces are the line ends and indentation between elements: they
  // are dropped here, before any of the work text needs. A reference to a
  // blank ("&#10;", one byte) is text, though.
  bool SkipsBlanks(std::string_view piece) {
    if (current_->cdata || afterReference_ || !AllBlank(piece)) return false;
    if (piece.size() == 1 && FromReference()) return false;
    DropHeldBlanks();
    return true;
  }

  // A piece that is not only blanks between elements. The text goes
  // straight into the document's text store, where the element's text grows
  // until a start or end tag completes it.
  [[gnu::always_inline]] void Characters(std::string_view piece) {
    Node* element = current_;
    if (element->cdata) {
      DropHeldBlanks();
      AppendText(element, piece);
      return;
    }
    // "&" and "<" never stand in text for themselves: such a piece is a
    // reference without asking the parser.
    const bool markup = piece.size() == 1 && (piece[0] == '&' || piece[0] == '<');
    if (markup || (MayBeReference(piece) && FromReference())) {
      // A reference is text by definition, blank or not, and so are the
      // blanks between it and the text before it on the same line: the
      // held blanks stay.
      heldBlanks_ = 0;
      afterReference_ = true;
      AppendText(element, piece);
      return;
    }
    // Each literal piece loses its leading and trailing blanks, except
    // blanks that touch a reference on the same line. Trailing blanks are
    // held at the end of the text, in case a reference follows.
    //
    // Expat reports every line end of the input as a piece of its own ("\n",
    // for a CR LF too) and never inside a longer piece, so a piece ends a line
    // when it is one; pieces a reference gives were taken above.
    std::size_t begin = 0;
    std::size_t end = piece.size();
    const bool lineEnd = piece.size() == 1 && piece[0] == '\n';
    if (!afterReference_ || lineEnd) {
      while (begin < end && IsBlank(piece[begin])) ++begin;
    }
    while (end > begin && IsBlank(piece[end - 1])) --end;
    if (lineEnd) {
      afterReference_ = false;
      DropHeldBlanks();
      AppendText(element, piece.substr(begin, end - begin));
    } else if (end > begin) {
      afterReference_ = false;
      DropHeldBlanks();
      AppendText(element, piece.substr(begin, end - begin));
      HoldBlanks(element, piece.substr(end));
    } else if (afterReference_) {
      DropHeldBlanks();
      HoldBlanks(element, piece);  // blanks between two references
    }
  }

  // Appends to the element's text (nothing outside any element). Most
  // pieces continue the text being gathered and fit: they take the short way.
  void AppendText(Node* element, std::string_view kept) {
    if (kept.empty()) return;
    TextStore& texts = element->store->texts();
    if (textNode_ == element && texts.Fits(kept.size())) {
      texts.AppendFitting(kept);
      element->state = kTextExtended;
      return;
    }
    AppendTextElsewhere(element, kept);
  }
  // The text's first piece, its continuation after a child, a piece that
  // needs a new block.
  [[gnu::noinline]] void AppendTextElsewhere(Node* element, std::string_view kept) {
    try {
      switch (element->state) {
        case kStartRead:
          CommitText();
          textNode_ = element;
          element->store->texts().Append(kept);
          element->state = kTextSet;
          break;
        case kTextSet:
        case kTextExtended:
          if (textNode_ != element) {
            // More text after a child: it continues the text before it.
            CommitText();
            textNode_ = element;
            element->store->texts().Append(element->text);
          }
          element->store->texts().Append(kept);
          element->state = kTextExtended;
          break;
        default:
          break;  // outside any element
      }
    } catch (const std::bad_alloc&) {
      KeepError(document_.loadErrors_, "CXml::CharacterHandler: could not set value %s.", kept);
    }
  }

  // Blanks at the end of the element's text that count only when a
  // reference follows them.
  void HoldBlanks(Node* element, std::string_view blanks) {
    if (blanks.empty() || textNode_ != element) return;
    TextStore& texts = element->store->texts();
    if (texts.Fits(blanks.size())) {
      texts.AppendFitting(blanks);
      heldBlanks_ = blanks.size();
      return;
    }
    HoldBlanksInNewBlock(texts, blanks);
  }
  [[gnu::noinline]] void HoldBlanksInNewBlock(TextStore& texts, std::string_view blanks) {
    try {
      texts.Append(blanks);
      heldBlanks_ = blanks.size();
    } catch (const std::bad_alloc&) {
      KeepError(document_.loadErrors_, "CXml::CharacterHandler: could not set value %s.", blanks);
    }
  }
  void DropHeldBlanks() {
    if (heldBlanks_ == 0) return;
    document_.root_->store->texts().Drop(heldBlanks_);
    heldBlanks_ = 0;
  }

 public:
  // Hands the gathered text to its element.
  void CommitText() {
    DropHeldBlanks();
    if (textNode_ == nullptr) return;
    Node* node = textNode_;
    textNode_ = nullptr;
    const std::string_view text = node->store->texts().Take();
    if (text.empty()) return;
    node->text = text;
    node->editedText.reset();
    node->hasText = true;
  }

 private:
  CXml& document_;
  DigestState& digest_;
  XML_Parser parser_ = nullptr;
  Node* current_ = nullptr;
  std::int32_t depth_ = -1;
  bool failed_ = false;
  bool broken_ = false;
  bool afterReference_ = false;
  bool doctype_ = false;  // a document type declaration was read
  std::size_t heldBlanks_ = 0;  // at the end of the text being gathered
  Node* textNode_ = nullptr;    // the element the text being gathered belongs to
};

}  // namespace cvca::xml

namespace {

// Gives bytes to the reader the way a line-oriented read with a 1024-byte
// buffer does: pieces of at most 1023 bytes that end at a line feed. Short
// pieces and an XML declaration line are skipped.
//
// With lastIsFinal a document that goes to the parser in a single run is
// given as the whole input. For a document that then reads without error
// this changes nothing but the cost (Expat skips its position count over
// the bytes), see CXml::LoadFromBytes.
//
// Consecutive whole lines that all go to the parser are handed over in one
// call (a run): Expat reports the same pieces for them as line by line, since
// it splits character data at every line end anyway. A piece cut at the
// length limit ends such a run, because there the cut splits the text.
class LineFeeder {
 public:
  // Only a load that verifies looks for the signature (a search of the
  // whole document).
  LineFeeder(cvca::xml::Reader& reader, std::string_view bytes, bool lastIsFinal, bool findSignature)
      : reader_(reader),
        bytes_(bytes),
        lastIsFinal_(lastIsFinal),
        firstSignature_(findSignature ? FirstSignatureTag(bytes) : std::string_view::npos) {}

  // False once the parser reports an error.
  bool Run() {
    while (position_ < bytes_.size()) {
      const std::string_view piece = NextPiece();
      if (Skipped(piece)) {
        if (!EndRun()) return false;  // a skipped piece never reaches the parser
        continue;
      }
      NoteSignature(piece);
      if (runSize_ == 0) runStart_ = piece.data();
      runSize_ += piece.size();
      if (piece.back() != '\n' && !EndRun()) return false;  // cut at the length limit
    }
    return EndRun();
  }

  // Whether a piece that reached the parser holds a "<Signature " tag
  // (never when the signature was not looked for).
  bool signedFile() const { return signedFile_; }
  // Where the last byte handed to the parser ends.
  std::size_t fedEnd() const { return fedEnd_; }

 private:
  static constexpr std::size_t kLineMax = 1023;
  static constexpr std::string_view kSignatureTag = "<Signature ";

  // Where the first "<Signature " starts, if anywhere. (A skipping search: a
  // plain find stops at every "<" of the document.)
  static std::size_t FirstSignatureTag(std::string_view bytes) {
    const auto found = std::search(bytes.begin(), bytes.end(),
                                   std::boyer_moore_horspool_searcher(kSignatureTag.begin(), kSignatureTag.end()));
    return found == bytes.end() ? std::string_view::npos : static_cast<std::size_t>(found - bytes.begin());
  }

  static bool Skipped(std::string_view piece) {
    return piece.size() <= 4 || (piece[0] == '<' && piece.compare(0, 5, "<?xml") == 0);
  }

  // The next piece as the line read cuts it.
  std::string_view NextPiece() {
    const std::size_t limit = std::min(bytes_.size() - position_, kLineMax);
    const char* start = bytes_.data() + position_;
    const auto* lineFeed = static_cast<const char*>(std::memchr(start, '\n', limit));
    const std::size_t size = lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - start) + 1 : limit;
    position_ += size;
    return std::string_view(start, size);
  }

  // Only pieces that reach past the first "<Signature " can hold one.
  void NoteSignature(std::string_view piece) {
    if (!signedFile_ && firstSignature_ != std::string_view::npos && position_ > firstSignature_ &&
        piece.find(kSignatureTag) != std::string_view::npos) {
      signedFile_ = true;
    }
  }

  // Hands the run gathered so far to the parser.
  bool EndRun() {
    if (runSize_ == 0) return true;
    // Only a document given in one run may be told where it ends: Expat
    // reports the same for it either way, while across runs it can hold
    // back a root element whose start tag was split between them.
    const bool ok = reader_.Feed(runStart_, runSize_, lastIsFinal_ && runs_ == 0 && position_ == bytes_.size());
    fedEnd_ = static_cast<std::size_t>(runStart_ - bytes_.data()) + runSize_;
    ++runs_;
    runSize_ = 0;
    return ok;
  }

  cvca::xml::Reader& reader_;
  const std::string_view bytes_;
  const bool lastIsFinal_;
  const std::size_t firstSignature_;
  std::size_t position_ = 0;
  const char* runStart_ = nullptr;
  std::size_t runSize_ = 0;
  std::size_t runs_ = 0;
  bool signedFile_ = false;
  std::size_t fedEnd_ = 0;
};

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the file itself closes the top-level element `name` where the
// parser could not see it: it ends (but for blanks) with "</name>", and that
// end tag's ">" lies beyond the bytes the parser was given, in a piece the
// line rule skipped (a last line "</a>" of four bytes).
bool ClosedInSkippedTail(std::string_view bytes, std::size_t fedEnd, std::string_view name) {
  std::size_t end = bytes.size();
  while (end > 0 && IsBlankByte(bytes[end - 1])) --end;
  if (end == 0 || bytes[end - 1] != '>' || end - 1 < fedEnd) return false;
  std::size_t at = end - 1;
  while (at > 0 && IsBlankByte(bytes[at - 1])) --at;
  if (at < name.size() + 2) return false;
  at -= name.size();
  return bytes.substr(at, name.size()) == name && bytes.substr(at - 2, 2) == "</";
}

// Whether bytes in which the reader found no element at all still hold the
// start of one: a document cut inside its first start tag ("<config", "<con"),
// or one whose first start tag only a skipped piece held. The whole input,
// told that it ends, leaves the parser with nothing but "no element found"
// only when it holds nothing but blanks, a declaration, comments and
// processing instructions.
bool BeginsAnElement(std::string_view bytes) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return true;  // cannot tell: not taken for empty
  bool begins = true;
  if (bytes.size() <= 0x7FFFFFFF) {
    const XML_Status status = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    begins = status == XML_STATUS_OK || XML_GetErrorCode(parser) != XML_ERROR_NO_ELEMENTS;
  }
  XML_ParserFree(parser);
  return begins;
}

}  // namespace

using cvca::xml::Node;

bool CXml::Create() {
  ReleaseTree();
  root_ = cvca::xml::NewDocumentRoot();
  return true;
}

std::int32_t CXml::LoadFromBytes(std::string_view bytes, bool verify) {
  if (!digest_) digest_ = std::make_unique<cvca::xml::DigestState>();
  bool signedFile = false;
  bool readOk = false;
  std::size_t fedEnd = 0;
  // The parser is never told that the input ends: a file cut off inside an
  // element still loads. Telling it is much cheaper, though, and for a
  // document read in one run gives the same tree whenever it reads without
  // error that way; so the first reading tells it, and only a reading that
  // fails is done again the exact way, without an end. (The fuzz target
  // compares the two ways.) Measured with the bench's documents (xml_probe
  // under callgrind, one load of a 1 MiB document): 66.9 million
  // instructions unsigned and 91.0 million signed, against 79.5 million
  // (+19%) and 104.2 million (+15%) reading the exact way only.
  for (const bool lastIsFinal : {true, false}) {
    if (lastIsFinal && exactReadingOnly_) continue;
    digest_->Reset(verify, captureCanonical_);
    verified_ = false;
    Create();
    signedFile = false;
    cvca::xml::Reader reader(*this, *digest_);
    if (!reader.Create()) {
      cvca::xml::KeepError(loadErrors_, "CXml::Create: Couldn't allocate memory for parser\n");
      return 0;
    }
    LineFeeder feeder(reader, bytes, lastIsFinal, verify);
    readOk = feeder.Run();
    signedFile = feeder.signedFile();
    fedEnd = feeder.fedEnd();
    reader.CommitText();
    if (readOk) break;
  }
  for (const std::string& line : digest_->Finish()) cvca::xml::KeepError(loadErrors_, "%s", line);
  if (!readOk) return 0;
  // A file that stops inside its top-level element, or inside its first
  // start tag, was cut off (a full disk, a crash while it was written): what
  // stands before the cut is not the whole configuration, and a save would
  // make it so. Only a file without the start of any element is empty.
  const Node* top = root_->firstChild;
  const bool torn = top == nullptr ? BeginsAnElement(bytes)
                                   : top->state != cvca::xml::kEndRead && !ClosedInSkippedTail(bytes, fedEnd, top->name);
  if (torn) {
    cvca::platform::GetErrors().SetLastError(cvca::platform::win_error::kHandleEof);
    cvca::xml::KeepErrorW(loadErrors_, u"CXml::Load: %s ends before its top-level element is closed", fileName_);
    return 0;
  }
  loaded_ = 1;
  if (!verify) return 1;
  if (signedFile) {
    // The base node from the path; Verify replaces it with the verified Object.
    Node* signature = cvca::xml::FindChild(root_, "Signature", false);
    base_ = cvca::xml::FindChild(signature, "Object", true);
    loaded_ = Verify();
    return loaded_;
  }
  // A document that was asked to prove its origin and carries no signature at
  // all is refused: otherwise replacing a signed file with an unsigned one
  // would hand its settings to whoever can write the file.
  cvca::xml::KeepErrorW(loadErrors_,
                        u"CXml::Load: failed to verify xml signature on file %s. Signature node was not found",
                        fileName_);
  loaded_ = 0;
  return 0;
}

std::int32_t CXml::Load(const char16_t* fileName, std::int32_t verify) {
  try {
    loaded_ = 0;
    loadErrors_.clear();
    verified_ = false;
    if (digest_) digest_->Reset(false, false);
    if (fileName == nullptr) return 0;
    const std::u16string wideName(fileName, cvca::WideLength(fileName));
    const std::string path = cvca::Utf16ToUtf8(wideName);
    // Read as what its name claims: a link, a pipe, a device, a file with
    // other names or one larger than any configuration is refused as a
    // missing file is, before a byte of it is read.
    using Step = cvca::platform::ConfigRead::Step;
    const std::int64_t loadTime = cvca::platform::GetClock().FileTimeNow();
    std::string bytes;
    const cvca::platform::ConfigRead read =
        cvca::platform::ReadConfigFile(cvca::platform::GetFileSystem(), path, cvca::kConfigFileLimit, bytes);
    switch (read.step) {
      case Step::kDone:
        break;
      case Step::kMissing:
        cvca::xml::KeepErrorW(loadErrors_, u"CXml::Load: of %ws failed with error %i", wideName, -1);
        return 0;
      case Step::kRefused:
        cvca::xml::KeepErrorW(loadErrors_, u"CXml::Load: refused %s: %S", wideName,
                              cvca::platform::RefusalText(read.refusal, read.facts, cvca::kConfigFileLimit));
        return 0;
      case Step::kOpen:
        fileName_ = wideName;
        cvca::xml::KeepError(loadErrors_, "CXml::Load: _tfopen_s");
        return 0;
      case Step::kRead:
        // Reading only the part before the fault would load a document
        // that lacks the rest as if it were whole.
        fileName_ = wideName;
        cvca::xml::KeepErrorW(loadErrors_, u"CXml::Load: failed to read %s", wideName);
        return 0;
    }
    fileName_ = wideName;
    loadTime_ = loadTime;
    return LoadFromBytes(bytes, verify != 0);
  } catch (...) {
    loaded_ = 0;
    return 0;
  }
}

std::int32_t CXml::LoadText(std::string_view text, std::int32_t verify) {
  try {
    loaded_ = 0;
    loadErrors_.clear();
    fileName_.clear();
    return LoadFromBytes(text, verify != 0);
  } catch (...) {
    loaded_ = 0;
    return 0;
  }
}

std::int32_t CXml::Parse(const char* text) {
  try {
    loaded_ = 0;
    loadErrors_.clear();
    verified_ = false;
    if (!digest_) digest_ = std::make_unique<cvca::xml::DigestState>();
    digest_->Reset(false, false);
    Create();
    if (text == nullptr) return 0;
    cvca::xml::Reader reader(*this, *digest_);
    if (!reader.Create()) {
      cvca::xml::KeepError(loadErrors_, "CXml::Create: Couldn't allocate memory for parser\n");
      return 0;
    }
    const std::size_t size = std::strlen(text);
    const bool parsed = reader.Feed(text, size);
    reader.CommitText();
    if (!parsed) {
      const XML_Error code = XML_GetErrorCode(reader.parser());
      const XML_LChar* message = XML_ErrorString(code);
      cvca::xml::KeepError(loadErrors_, "Parse error at line u:%i\n%s\n",
                           static_cast<std::int32_t>(XML_GetCurrentLineNumber(reader.parser())),
                           message != nullptr ? message : "");
      return 0;
    }
    loaded_ = 1;
    return 1;
  } catch (...) {
    loaded_ = 0;
    return 0;
  }
}

std::int32_t CXml::HasFileBeenModified() {
  try {
    // The time of the file that is open, not of whatever has its name a
    // moment later; a pipe put in its place is not waited on.
    const std::string path = cvca::Utf16ToUtf8(fileName_);
    auto file = !fileName_.empty()
                    ? cvca::platform::GetFileSystem().Open(path, cvca::platform::OpenMode::kReadNoFollow)
                    : nullptr;
    if (!file) {
      InstallLog::Error("CXml::HasFileBeenModified: failed to open the file");
      return 0;
    }
    cvca::platform::FileFacts info;
    if (!file->Facts(info)) {
      InstallLog::Error(": failed to get file time");
      return 0;
    }
    return static_cast<std::uint64_t>(info.modifiedStamp) > static_cast<std::uint64_t>(loadTime_) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
