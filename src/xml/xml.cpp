// CXml: tree operations and path lookup.
#include "xml/xml.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/owners.h"
#include "base/text.h"
#include "base/utf.h"
#include "frame/conversions.h"
#include "frame/install_log.h"
#include "platform/errors.h"
#include "xml/digest.h"
#include "xml/node.h"
#include "xml/xml_text.h"

using cvca::xml::Node;

namespace {

// Runs an operation so that no exception leaves the document: a failed
// allocation gives the operation's empty result.
template <class R, class F>
R Guarded(R failure, F&& body) {
  // The catch takes every exception the body throws, not only a failed allocation, so each caller
  // chooses a failure value that already means nothing was done: 0, -1 or null.
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

using cvca::EqualsIgnoringAsciiCase;
using cvca::HeapCopy;
using cvca::HeapOwner;
using cvca::LeadingDecimal;

// A wide copy of UTF-8 text on the C heap, or null.
char16_t* HeapCopyWide(std::string_view utf8) { return HeapCopy(cvca::Utf8ToUtf16(utf8)); }

// A name or a value that could not be read back from the file is not
// stored: the next save would write a file that no later load accepts.
bool AcceptedName(const char* operation, std::string_view path, std::string_view name) {
  // The whole segment is checked, so for "config/agent" this is called once per step, with the
  // full path passed only for the log line.
  if (cvca::xml::IsXmlName(name)) return true;
  cvca::platform::GetErrors().SetLastError(cvca::platform::win_error::kInvalidParameter);
  InstallLog::Error("%s: refused %s: not an XML name", operation, path);
  return false;
}

bool AcceptedValue(const char* operation, std::string_view path, const char* value) {
  // A null value passes because it stands for an element with no text, not for text that cannot be
  // read back.
  if (value == nullptr || cvca::xml::IsXmlText(value)) return true;
  cvca::platform::GetErrors().SetLastError(cvca::platform::win_error::kInvalidParameter);
  InstallLog::Error("%s: refused %s: the value is not XML text", operation, path);
  return false;
}

}  // namespace

// loaded_ stays 0 here, and FindNode refuses every lookup while it is 0.
CXml::CXml() {
  root_ = cvca::xml::NewDocumentRoot();
}

CXml::~CXml() { ReleaseTree(); }

// Both pointers are cleared, so no later lookup can start from a node of the released tree.
void CXml::ReleaseTree() {
  cvca::xml::ReleaseDocument(root_);
  root_ = nullptr;
  base_ = nullptr;
}

// --- lookup -----------------------------------------------------------------

Node* CXml::FindNode(Node* start, const char* path) {
  if (loaded_ == 0) {
    InstallLog::Error("CXml::FindNode: xml not loaded");
    return nullptr;
  }
  if (path == nullptr) return nullptr;
  // The walk starts from the given node, else from base_, else from the document root.
  Node* current = start != nullptr ? start : (base_ != nullptr ? base_ : root_);
  std::string_view rest(path);
  // Each step before a slash must already exist. For "config/agent/uuid" it finds config, then
  // agent, and leaves "uuid" for the final lookup below.
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    current = cvca::xml::FindChild(current, rest.substr(0, slash), false);
    if (current == nullptr) return nullptr;
    rest.remove_prefix(slash + 1);
  }
  // A path that is empty or ends in a slash names no element.
  if (rest.empty()) return nullptr;
  Node* found = cvca::xml::FindChild(current, rest, true);
  // If the last step was not found and holds '@', the part before the '@' is looked up as an
  // element instead. For "a/b@c" that is "b" under a.
  if (found == nullptr) {
    const std::size_t at = rest.find('@');
    if (at != std::string_view::npos) found = cvca::xml::FindChild(current, rest.substr(0, at), false);
  }
  return found;
}

// --- adding -----------------------------------------------------------------

Node* CXml::AddNode(const char* operation, Node* start, std::string_view path, const char* value) {
  // Every segment must make a tag that reads back, and the value text that
  // reads back; check them all before creating anything, so a refused path
  // leaves no half-built ancestors.
  for (std::size_t begin = 0;;) {
    // Every segment is checked, the last one included, before any node is created.
    const std::size_t slash = path.find('/', begin);
    const std::string_view segment = path.substr(begin, slash == std::string_view::npos ? path.npos : slash - begin);
    if (!AcceptedName(operation, path, segment)) return nullptr;
    if (slash == std::string_view::npos) break;
    begin = slash + 1;
  }
  // The value is checked once here, before the tree changes.
  if (!AcceptedValue(operation, path, value)) return nullptr;
  Node* current = start != nullptr ? start : (base_ != nullptr ? base_ : root_);
  std::string_view rest = path;
  // After one step is missing, every deeper step must be new as well, so the lookup is skipped
  // from then on.
  bool creating = false;
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    const std::string_view segment = rest.substr(0, slash);
    Node* next = creating ? nullptr : cvca::xml::FindChild(current, segment, false);
    if (next == nullptr) {
      next = cvca::xml::AppendChild(current, segment);
      creating = true;
    }
    current = next;
    rest.remove_prefix(slash + 1);
  }
  // The last step is always appended as a new child, even when a sibling of that name exists.
  // Repeated Add calls therefore build the sibling list that GetMany reads back.
  Node* added = cvca::xml::AppendChild(current, rest);
  // A null value leaves the new element without text.
  if (value != nullptr) cvca::xml::SetText(added, value);
  return added;
}

std::int32_t CXml::Add(const char* path, const char* value) { return AddAs("CXml::Add", path, value); }

std::int32_t CXml::AddAs(const char* operation, const char* path, const char* value) {
  return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
    if (path == nullptr) return 0;
    const std::string_view whole(path);
    const std::size_t at = whole.find('@');
    if (at != std::string_view::npos) {
      // "config/agent/@build": attribute "build" of "config/agent".
      if (at == 0) return 0;
      // The character before the '@' is dropped along with it. In "config/agent/@build" the '@' is
      // at 13, so elementPath is "config/agent" and the name is "build". The element must already
      // exist, because FindNode creates nothing.
      const std::string elementPath(whole.substr(0, at - 1));
      const std::string_view name = whole.substr(at + 1);
      Node* element = FindNode(nullptr, elementPath.c_str());
      if (element == nullptr || !AcceptedName(operation, whole, name) || !AcceptedValue(operation, whole, value)) {
        return 0;
      }
      // A null value sets the attribute to empty text.
      cvca::xml::SetAttribute(element, name, value != nullptr ? std::string_view(value) : std::string_view());
      return 1;
    }
    return AddNode(operation, nullptr, whole, value) != nullptr ? 1 : 0;
  });
}

std::int32_t CXml::AddMany(const char* path, const char* const* values) {
  // The list ends at its first null entry. A list with no entries returns 0.
  if (values == nullptr) return 0;
  // One value that cannot be stored refuses the whole list, before any of
  // it is added.
  for (std::size_t i = 0; values[i] != nullptr; ++i) {
    // The empty path is used only in the log line when the caller passed none.
    if (!AcceptedValue("CXml::AddMany", path != nullptr ? path : "", values[i])) return 0;
  }
  std::int32_t result = 0;
  // The result is that of the last add. A failure stops the loop, but the values already added
  // stay.
  for (std::size_t i = 0; values[i] != nullptr; ++i) {
    result = AddAs("CXml::AddMany", path, values[i]);
    if (result == 0) break;
  }
  return result;
}

std::int32_t CXml::AddW(const char* path, const char16_t* value) {
  const HeapOwner<char> utf8(Util::Directory(value));
  // A conversion that gives null for a non-null value is a failure. A null value passes through
  // and adds an element without text.
  return (value != nullptr && utf8 == nullptr) ? 0 : AddAs("CXml::AddW", path, utf8.get());
}

std::int32_t CXml::AddManyW(const char* path, const char16_t* const* values) {
  if (values == nullptr) return 0;
  return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
    // Every conversion and check runs before the first add, so a bad value anywhere refuses the
    // whole list.
    std::vector<std::string> texts;
    for (std::size_t i = 0; values[i] != nullptr; ++i) {
      const HeapOwner<char> utf8(Util::Directory(values[i]));
      if (utf8 == nullptr) return 0;
      texts.emplace_back(utf8.get());
      if (!AcceptedValue("CXml::AddManyW", path != nullptr ? path : "", texts.back().c_str())) return 0;
    }
    std::int32_t result = 0;
    for (const std::string& text : texts) {
      result = AddAs("CXml::AddManyW", path, text.c_str());
      if (result == 0) break;
    }
    return result;
  });
}

std::int32_t CXml::AddDword(const char* path, std::uint32_t value) {
  // The number is stored as its decimal text. The string may throw, which is why the call is
  // guarded.
  return Guarded<std::int32_t>(0, [&] { return Add(path, cvca::Decimal(value).c_str()); });
}

std::int32_t CXml::AddCData(const char* path, const char* value) {
  return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
    // An attribute cannot be a CDATA section, so an attribute path goes through plain Add. A null
    // path also goes there, and Add returns 0 for it.
    if (path == nullptr || std::strchr(path, '@') != nullptr) return Add(path, value);
    Node* added = AddNode("CXml::AddCData", nullptr, path, value);
    if (added == nullptr) return 0;
    // The flag makes WriteElement write the text inside a CDATA section.
    added->cdata = true;
    return 1;
  });
}

// --- deleting ---------------------------------------------------------------

std::int32_t CXml::DeleteMatching(const char* path, const char* value) {
  return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
    Node* found = FindNode(nullptr, path);
    // An element with no parent is never removed.
    if (found == nullptr || found->parent == nullptr) return 0;
    Node* parent = found->parent;
    // The name is copied because found itself may be unlinked during the loop.
    const std::string name(found->name);
    // Removing many siblings one by one from the index would cost the square
    // of their number; the index is rebuilt on the next lookup instead.
    parent->index.reset();
    std::int32_t removed = 0;
    Node* previous = nullptr;
    for (Node* child = parent->firstChild; child != nullptr;) {
      Node* next = child->next;
      // Every sibling with the found element's name is a candidate, not only the first one. With a
      // null value all of them match, and otherwise the text is compared ignoring ASCII case. For
      // three item siblings, Delete("list/item") returns 3.
      const bool matches = child->hasName && child->name == name &&
                           (value == nullptr || (child->hasText && EqualsIgnoringAsciiCase(child->text, value)));
      if (matches) {
        // previous is the last child kept, which RemoveChild needs to relink the list around the
        // removed one.
        cvca::xml::RemoveChild(parent, previous, child);
        ++removed;
      } else {
        previous = child;
      }
      // next was taken before the removal, so unlinking child does not end the walk.
      child = next;
    }
    return removed;
  });
}

std::int32_t CXml::Delete(const char* path, const char* value) { return DeleteMatching(path, value); }

std::int32_t CXml::Delete(const char* path) { return DeleteMatching(path, nullptr); }

std::int32_t CXml::DeleteW(const char* path, const char16_t* value) {
  const HeapOwner<char> utf8(Util::Directory(value));
  // A null value deletes every same-named sibling.
  if (value != nullptr && utf8 == nullptr) return 0;
  return DeleteMatching(path, utf8.get());
}

// --- reading ----------------------------------------------------------------

std::int32_t CXml::HasValue(const char* path) {
  // The copy is made only to learn whether text or an attribute is there. An element with no text
  // gives 0.
  char* value = Get(path);
  if (value == nullptr) return 0;
  Free(value);
  return 1;
}

char* CXml::Get(const char* path) {
  return Guarded<char*>(nullptr, [&]() -> char* {
    Node* found = FindNode(nullptr, path);
    if (found == nullptr) return nullptr;
    // The attribute name is everything after the first '@' in the whole path.
    const char* at = std::strchr(path, '@');
    if (at != nullptr) {
      const cvca::xml::Attribute* attribute = cvca::xml::FindAttribute(found, at + 1);
      return attribute != nullptr ? HeapCopy(attribute->value) : nullptr;
    }
    // Empty text gives an empty string, while no text at all gives null.
    return found->hasText ? HeapCopy(found->text) : nullptr;
  });
}

char16_t* CXml::GetW(const char* path) {
  return Guarded<char16_t*>(nullptr, [&]() -> char16_t* {
    Node* found = FindNode(nullptr, path);
    if (found == nullptr) return nullptr;
    // Unlike Get, GetW refuses an element that has children.
    if (found->childCount > 0) {
      InstallLog::Error("CXml::GetW: failed to get a value. Child count is greater than zero.");
      return nullptr;
    }
    return found->hasText ? HeapCopyWide(found->text) : nullptr;
  });
}

std::int32_t CXml::GetDword(const char* path) {
  return Guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    Node* found = FindNode(nullptr, path);
    // -1 means missing or has children, and 0 means the element holds no text.
    if (found == nullptr || found->childCount > 0) return -1;
    return found->hasText ? LeadingDecimal(found->text) : 0;
  });
}

std::int32_t CXml::GetChildCount(const char* path) {
  return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
    // With a path, the count is that of the found element. Without one, it is the count of base_,
    // or else of the first top-level element.
    if (path != nullptr) {
      Node* found = FindNode(nullptr, path);
      return found != nullptr ? static_cast<std::int32_t>(found->childCount) : 0;
    }
    if (base_ != nullptr) return static_cast<std::int32_t>(base_->childCount);
    return root_->firstChild != nullptr ? static_cast<std::int32_t>(root_->firstChild->childCount) : 0;
  });
}

namespace {

// Splits "a/b/c" into "a/b" and "c". Status: 0 split, 1 no slash (silent),
// 2 the only slash is the first character (logged by the caller).
int SplitLast(const char* path, std::string& parent, std::string& last) {
  // For "config/agent/uuid", parent becomes "config/agent" and last becomes "uuid". "uuid" returns
  // 1 and "/uuid" returns 2.
  const std::string_view whole(path);
  const std::size_t slash = whole.rfind('/');
  if (slash == std::string_view::npos) return 1;
  if (slash == 0) return 2;
  parent.assign(whole.substr(0, slash));
  last.assign(whole.substr(slash + 1));
  return 0;
}

template <class CharT>
void FreeList(CharT** list) {
  if (list == nullptr) return;
  // Each string is released before the list that holds it. A null list is accepted.
  for (std::size_t i = 0; list[i] != nullptr; ++i) std::free(list[i]);
  std::free(list);
}

// Texts of all children of parent named last, as a zero-ended heap list.
// The list ends at the first such child without text, as readers of the
// list see it anyway; so every string in it is released by FreeMany.
template <class CharT, class Copy>
CharT** CollectTexts(Node* parent, const std::string& last, Copy copy) {
  std::vector<CharT*> items;
  bool matched = false;
  bool failed = false;
  for (Node* child = parent->firstChild; child != nullptr; child = child->next) {
    // The scan stops at the first child without a name, as NodeExists does.
    if (!child->hasName) break;
    if (child->name != last) continue;
    matched = true;
    // For item "a", item "b", an item with no text, then item "d", the list is {"a", "b", null}.
    if (!child->hasText) break;
    CharT* item = copy(child->text);
    if (item == nullptr) {
      failed = true;
      break;
    }
    // The item is not yet owned by the vector, so it is freed here if push_back throws.
    try {
      items.push_back(item);
    } catch (...) {
      std::free(item);
      failed = true;
      break;
    }
  }
  CharT** list = nullptr;
  // A list is made only when some child matched. A first match without text gives a list holding
  // just the terminator, and no match at all gives null.
  if (matched && !failed) list = static_cast<CharT**>(std::malloc((items.size() + 1) * sizeof(CharT*)));
  // When the allocation fails, the copies already made are released so nothing leaks.
  if (list == nullptr) {
    for (CharT* item : items) std::free(item);
    return nullptr;
  }
  for (std::size_t i = 0; i < items.size(); ++i) list[i] = items[i];
  list[items.size()] = nullptr;
  return list;
}

// GetMany and GetManyW: the texts of the children the path's last step
// names, below the element the rest of the path finds (findParent).
template <class CharT, class Find, class Copy>
CharT** GetManyAs(const char* operation, const char* path, Find findParent, Copy copy) {
  return Guarded<CharT**>(nullptr, [&]() -> CharT** {
    if (path == nullptr) return nullptr;
    std::string parentPath, last;
    const int split = SplitLast(path, parentPath, last);
    // A path without a slash has no parent step and returns null without a log line.
    if (split == 1) return nullptr;
    if (split == 2) {
      InstallLog::Error("%s: failed to get last index", operation);
      return nullptr;
    }
    Node* parent = findParent(parentPath.c_str());
    if (parent == nullptr) return nullptr;
    return CollectTexts<CharT>(parent, last, copy);
  });
}

}  // namespace

char** CXml::GetMany(const char* path) {
  return GetManyAs<char>(
      "CXml::GetMany", path, [this](const char* parentPath) { return FindNode(nullptr, parentPath); },
      [](std::string_view text) { return HeapCopy(text); });
}

char16_t** CXml::GetManyW(const char* path) {
  return GetManyAs<char16_t>(
      "CXml::GetManyW", path, [this](const char* parentPath) { return FindNode(nullptr, parentPath); },
      [](std::string_view text) -> char16_t* {
        // A conversion that throws becomes null, which makes CollectTexts drop the whole list.
        try {
          return HeapCopyWide(text);
        } catch (...) {
          return nullptr;
        }
      });
}

std::int32_t CXml::NodeExists(const char* path, const char* value) {
  return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
    if (path == nullptr) return 0;
    std::string parentPath, last;
    const int split = SplitLast(path, parentPath, last);
    if (split == 1) return 0;
    if (split == 2) {
      InstallLog::Error("CXml::NodeExists: failed to get last index");
      return 0;
    }
    Node* parent = FindNode(nullptr, parentPath.c_str());
    // A null value never matches. Texts are compared ignoring ASCII case.
    if (parent == nullptr || value == nullptr) return 0;
    for (Node* child = parent->firstChild; child != nullptr; child = child->next) {
      if (!child->hasName) break;
      if (child->name == last && child->hasText && EqualsIgnoringAsciiCase(child->text, value)) return 1;
    }
    return 0;
  });
}

// These release with std::free because every copy handed out came from malloc.
void CXml::Free(char* value) { std::free(value); }
void CXml::FreeMany(char** values) { FreeList(values); }
void CXml::FreeW(char16_t* value) { std::free(value); }
void CXml::FreeManyW(char16_t** values) { FreeList(values); }

// --- changing text ----------------------------------------------------------

std::int32_t CXml::SetText(const char* operation, const char* path, const char* value, bool markCData) {
  return Guarded<std::int32_t>(0, [&]() -> std::int32_t {
    Node* found = FindNode(nullptr, path);
    // Only a leaf element can take text, and the value must read back from the file.
    if (found == nullptr || found->childCount > 0) return 0;
    if (!AcceptedValue(operation, path, value)) return 0;
    // Clearing text that is not there succeeds at once, only marking CDATA if that was asked for.
    if (value == nullptr && !found->hasText) {
      if (markCData) found->cdata = true;
      return 1;
    }
    // Any other state refuses the change, and the element keeps its text.
    switch (found->state) {
      case cvca::xml::kMadeByEdit:
      case cvca::xml::kStartRead:
      case cvca::xml::kEndRead:
        break;
      default:
        return 0;  // only while the reader is filling the element
    }
    cvca::xml::SetText(found, value);
    if (markCData) found->cdata = true;
    return 1;
  });
}

std::int32_t CXml::Set(const char* path, const char* value) { return SetText("CXml::Set", path, value, false); }

std::int32_t CXml::SetW(const char* path, const char16_t* value) {
  // Unlike Set, a null value is refused outright here.
  if (value == nullptr) return 0;
  const HeapOwner<char> utf8(Util::Directory(value));
  if (utf8 == nullptr) return 0;
  return SetText("CXml::SetW", path, utf8.get(), false);
}

std::int32_t CXml::SetDword(const char* path, std::uint32_t value) {
  // The decimal text goes through the same checks as Set.
  return Guarded<std::int32_t>(0, [&] { return SetText("CXml::SetDword", path, cvca::Decimal(value).c_str(), false); });
}

std::int32_t CXml::SetCData(const char* path, const char* value) {
  // The CDATA mark is set even when value is null on an element without text.
  return SetText("CXml::SetCData", path, value, true);
}

// Nonzero only after a load or parse has set loaded_. FindNode and every lookup built on it depend
// on this.
std::int32_t CXml::IsLoaded() { return loaded_; }
