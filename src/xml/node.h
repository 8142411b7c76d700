// The element tree behind CXml.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace cvca::xml {

class NodeStore;

struct Attribute {
  Attribute* next = nullptr;
  std::string name;
  std::string value;
};

// Progress of an element through the reader.
enum ParseState : std::int32_t {
  kMadeByEdit = 0,
  kStartRead = 1,
  kTextSet = 2,
  kTextExtended = 3,
  kEndRead = 4,
};

// Children by name, so that a lookup among many siblings does not walk them
// all. Built on demand for parents with many children and kept up to date
// by every later append and removal.
class ChildIndex {
 public:
  std::multimap<std::string_view, struct Node*> byName;
};

struct Node {
  std::int32_t depth = -1;  // -1 for the root holder, 0 for a top-level element
  bool cdata = false;
  bool hasName = false;  // false only in the root holder
  // The name: a view into the store's texts when the reader gave it, into
  // ownName when an edit did.
  std::string_view name;
  std::unique_ptr<char[]> ownName;
  bool hasText = false;
  // The text: a view into the store's texts when the reader gave it, into
  // editedText when an edit did (SetText, the only way for edits). A view
  // of another document's text must never be put here: it goes with that
  // document.
  std::string_view text;
  std::unique_ptr<char[]> editedText;
  std::int32_t state = kMadeByEdit;
  Node* parent = nullptr;
  Node* next = nullptr;
  Node* firstChild = nullptr;
  Node* lastChild = nullptr;
  Attribute* attributes = nullptr;
  Attribute* lastAttribute = nullptr;
  std::uint32_t childCount = 0;
  // Order among the siblings: grows with every append, never reused.
  std::uint64_t order = 0;
  std::uint64_t nextChildOrder = 0;
  std::unique_ptr<ChildIndex> index;
  NodeStore* store = nullptr;  // where this node and its attributes live
};

// The texts (and names) the reader gives a document's elements, one after another in
// blocks released all at once with the document, filled straight from the
// parser's pieces: the text being gathered grows at the end of the newest
// block (moving to a larger block when it does not fit) and is taken from
// there once complete. Texts that edits give live with their element.
class TextStore {
 public:
  TextStore() = default;
  ~TextStore();
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // Appends to the text being gathered.
  void Append(std::string_view piece) {
    if (static_cast<std::size_t>(end_ - next_) < piece.size()) Grow(piece.size());
    if (!piece.empty()) std::memcpy(next_, piece.data(), piece.size());
    next_ += piece.size();
  }
  // Whether size more bytes fit into the newest block, and appending them
  // there (a reference's single byte without a call).
  bool Fits(std::size_t size) const { return static_cast<std::size_t>(end_ - next_) >= size; }
  void AppendFitting(std::string_view piece) {
    if (piece.size() == 1) {
      *next_ = piece[0];
    } else {
      std::memcpy(next_, piece.data(), piece.size());
    }
    next_ += piece.size();
  }
  // Takes back the last count bytes appended (at most the text being gathered).
  void Drop(std::size_t count) { next_ -= count; }
  // The text gathered since the last Take; the next one starts after it.
  std::string_view Take() {
    const std::string_view text(start_, static_cast<std::size_t>(next_ - start_));
    start_ = next_;
    return text;
  }
  // A copy of bytes kept whole, between two texts (nothing being gathered).
  std::string_view Keep(std::string_view bytes) {
    Append(bytes);
    return Take();
  }

 private:
  struct Block {
    Block* previous;
  };
  void Grow(std::size_t room);
  Block* blocks_ = nullptr;
  char* start_ = nullptr;  // the text being gathered begins here
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t blockSize_ = 1024;
};

// The memory of one document's elements and attributes: slots taken from
// blocks that grow with the document and reused once released, so that
// reading a large document does not go to the heap for every element. The
// texts and element names the reader gives are in its TextStore; attributes
// and the names and texts edits give still use the heap.
class NodeStore {
 public:
  NodeStore() = default;
  ~NodeStore();
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  Node* NewNode();
  void DeleteNode(Node* node);
  Attribute* NewAttribute();
  void DeleteAttribute(Attribute* attribute);
  TextStore& texts() { return texts_; }

 private:
  // Fixed-size slots of one kind, carved from blocks.
  class Slots {
   public:
    explicit Slots(std::size_t size);
    ~Slots();
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    // A released slot, else the next of the newest block.
    void* Take() {
      if (free_ != nullptr) {
        void* slot = free_;
        free_ = *static_cast<void**>(slot);
        return slot;
      }
      if (next_ == end_) AddBlock();
      void* taken = next_;
      next_ += slotSize_;
      return taken;
    }
    void Give(void* slot);

   private:
    struct Block {
      Block* previous;
    };
    void AddBlock();
    const std::size_t slotSize_;  // the size rounded up to the slots' alignment
    Block* blocks_ = nullptr;
    char* next_ = nullptr;  // the unused rest of the newest block
    char* end_ = nullptr;
    void* free_ = nullptr;  // released slots, linked through their first bytes
    std::size_t blockSlots_ = 16;
  };
  Slots nodes_{sizeof(Node)};
  Slots attributes_{sizeof(Attribute)};
  TextStore texts_;
};

// Gives an element a copy of value as its text (an edit), or takes its text
// away (null).
void SetText(Node* element, const char* value);

// A new empty root holder with a store of its own; ReleaseDocument releases
// both.
Node* NewDocumentRoot();
void ReleaseDocument(Node* root);

// Appends a new last child (depth = parent's + 1).
Node* AppendChild(Node* parent, std::string_view name);
// The same for the reader, which keeps the name in the store's texts
// (between two texts, see TextStore::Keep).
Node* AppendReadChild(Node* parent, std::string_view name);
// Unlinks a child (previous is its previous sibling, or null for the first)
// and releases its subtree.
void RemoveChild(Node* parent, Node* previous, Node* child);
// Releases a node and everything below it, depth-first, without recursion.
void ReleaseSubtree(Node* node);
// Sets an attribute: the first of that name gets the value, else a new one is appended.
void SetAttribute(Node* element, std::string_view name, std::string_view value);
// A new attribute from the element's store, not yet linked to it.
Attribute* NewAttribute(Node* element, std::string_view name, std::string_view value);
const Attribute* FindAttribute(const Node* element, std::string_view name);

// First child whose whole name equals segment (wholeName) or whose name
// begins with it (prefix rule; a segment of length 0 or over 1023 bytes
// matches nothing).
Node* FindChild(Node* parent, std::string_view segment, bool wholeName);

inline constexpr std::size_t kMaxSegment = 1023;

}  // namespace cvca::xml
