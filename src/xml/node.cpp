/*
 * Holds each document's element tree in memory owned by one NodeStore: nodes and attributes come
 * from fixed-size slots carved from growing blocks and recycled through a free list, and reader
 * names and texts come from its TextStore. Children form a singly linked list with first and last
 * pointers and a per-parent order counter. Once a parent has enough children, FindChild builds a
 * name index for it, which LinkChild and RemoveChild then keep in step. ReleaseSubtree returns
 * nodes to their store without recursion, and ReleaseDocument deletes the store only after the
 * root's whole subtree is gone.
 */
#include "xml/node.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace cvca::xml {
namespace {

// Parents with fewer children are searched by walking them.
constexpr std::uint32_t kIndexThreshold = 16;

bool StartsWith(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// Indexes every current child; later appends and removals update the index, so it is built at most
// once per parent.
void BuildIndex(Node* parent) {
  auto index = std::make_unique<ChildIndex>();
  for (Node* child = parent->firstChild; child != nullptr; child = child->next) {
    index->byName.emplace(child->name, child);
  }
  parent->index = std::move(index);
}

// The next link is read before the delete because DeleteAttribute runs the destructor and Give
// then overwrites the slot's first bytes with the free-list link.
void ReleaseAttributes(Node* node) {
  Attribute* attribute = node->attributes;
  while (attribute != nullptr) {
    Attribute* next = attribute->next;
    node->store->DeleteAttribute(attribute);
    attribute = next;
  }
  node->attributes = nullptr;
  node->lastAttribute = nullptr;
}

// A released slot holds a pointer in its first bytes, so slots must suit that alignment as well as
// Node's and Attribute's.
constexpr std::size_t kSlotAlign = std::max({alignof(Node), alignof(Attribute), alignof(void*)});

// With an alignment of 8, a size of 13 gives (13 + 7) / 8 * 8 = 16, and 16 stays 16.
constexpr std::size_t RoundUp(std::size_t size) { return (size + kSlotAlign - 1) / kSlotAlign * kSlotAlign; }

// A node taken from a store, given back to it if what follows throws.
struct NodeHold {
  NodeStore& store;
  Node* node;
  ~NodeHold() {
    if (node != nullptr) store.DeleteNode(node);
  }
  Node* Release() { return std::exchange(node, nullptr); }
};

}  // namespace

NodeStore::Slots::~Slots() {
  // Walks the chain from the newest block to the oldest through previous.
  while (blocks_ != nullptr) {
    Block* previous = blocks_->previous;
    ::operator delete(blocks_);
    blocks_ = previous;
  }
}

NodeStore::Slots::Slots(std::size_t size) : slotSize_(RoundUp(size)) {}

void NodeStore::Slots::AddBlock() {
  // Blocks double up to a few hundred slots: a small document stays small.
  const std::size_t header = RoundUp(sizeof(Block));
  // Each block is a header rounded to slot alignment, followed by blockSlots_ slots.
  auto* block = static_cast<Block*>(::operator new(header + slotSize_ * blockSlots_));
  block->previous = blocks_;
  blocks_ = block;
  next_ = reinterpret_cast<char*>(block) + header;
  end_ = next_ + slotSize_ * blockSlots_;
  // Successive blocks hold 16, 32, 64, 128, 256 and 512 slots, then 512 each; Take's next_ == end_
  // test works because a block is an exact multiple of slotSize_.
  if (blockSlots_ < 512) blockSlots_ *= 2;
}

// The freed slot becomes the head of the list, so the next Take reuses it first.
void NodeStore::Slots::Give(void* slot) {
  *static_cast<void**>(slot) = free_;
  free_ = slot;
}

TextStore::~TextStore() {
  while (blocks_ != nullptr) {
    Block* previous = blocks_->previous;
    ::operator delete(blocks_);
    blocks_ = previous;
  }
}

void TextStore::Grow(std::size_t room) {
  // The text being gathered moves along to the new block. Blocks double up
  // to 64 KiB: a small document stays small.
  const std::size_t gathered = static_cast<std::size_t>(next_ - start_);
  // Keeps 2 * (gathered + room) plus the header from overflowing size_t.
  if (room > SIZE_MAX / 2 - gathered - sizeof(Block)) throw std::bad_alloc();
  // With blockSize_ 1024, 300 bytes gathered and 900 more needed, the new block is max(1024, 2400)
  // = 2400 bytes.
  const std::size_t size = std::max(blockSize_, 2 * (gathered + room));
  auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
  block->previous = blocks_;
  blocks_ = block;
  char* text = reinterpret_cast<char*>(block + 1);
  // The partial text is copied so it stays contiguous for Take; the old copy remains as dead space
  // in the old block until the store goes.
  if (gathered > 0) std::memcpy(text, start_, gathered);
  start_ = text;
  next_ = text + gathered;
  end_ = text + size;
  // Default block sizes run 1024, 2048, and so on up to 64 KiB, then stay there.
  if (blockSize_ < (64u << 10)) blockSize_ *= 2;
}

NodeStore::~NodeStore() = default;

Node* NodeStore::NewNode() {
  void* slot = nodes_.Take();
  Node* node = new (slot) Node();  // cannot throw
  // Each node records its store so that removal, attributes and texts find the right memory.
  node->store = this;
  return node;
}

void NodeStore::DeleteNode(Node* node) {
  node->~Node();
  nodes_.Give(node);
}

Attribute* NodeStore::NewAttribute() { return new (attributes_.Take()) Attribute(); }

void NodeStore::DeleteAttribute(Attribute* attribute) {
  attribute->~Attribute();
  attributes_.Give(attribute);
}

void SetText(Node* element, const char* value) {
  if (value == nullptr) {
    element->text = {};
    element->hasText = false;
    element->editedText.reset();
    return;
  }
  // The copy is owned by editedText and text views it, so the view stays valid as long as the node
  // does.
  const std::size_t size = std::strlen(value);
  auto copy = std::make_unique<char[]>(size + 1);
  std::memcpy(copy.get(), value, size + 1);
  element->text = std::string_view(copy.get(), size);
  element->editedText = std::move(copy);
  element->hasText = true;
}

Node* NewDocumentRoot() {
  auto store = std::make_unique<NodeStore>();
  Node* root = store->NewNode();
  root->depth = -1;
  // Released only after NewNode succeeds, so a throwing block allocation still deletes the store
  // through the unique_ptr.
  store.release();  // owned by the root from here on
  return root;
}

void ReleaseDocument(Node* root) {
  if (root == nullptr) return;
  // Read first, because ReleaseSubtree destroys the root, whose store field would then be gone.
  NodeStore* store = root->store;
  ReleaseSubtree(root);
  delete store;
}

namespace {

// Links a new last child taken from the parent's store whose name is set
// already; the child goes back to the store if the index cannot take it.
inline Node* LinkChild(Node* parent, Node* child) {
  child->depth = parent->depth + 1;
  child->hasName = true;
  child->parent = parent;
  child->order = parent->nextChildOrder;
  // The index entry is made before any link or count changes, so a throwing emplace leaves the
  // parent untouched and NodeHold returns the child to the store.
  if (parent->index) {
    NodeHold hold{*parent->store, child};
    parent->index->byName.emplace(child->name, child);
    hold.Release();
  }
  ++parent->nextChildOrder;
  if (parent->lastChild == nullptr) {
    parent->firstChild = child;
  } else {
    parent->lastChild->next = child;
  }
  parent->lastChild = child;
  ++parent->childCount;
  return child;
}

}  // namespace

Node* AppendChild(Node* parent, std::string_view name) {
  // make_unique value-initializes the array, so the byte after the copied name is zero.
  auto copy = std::make_unique<char[]>(name.size() + 1);
  if (!name.empty()) std::memcpy(copy.get(), name.data(), name.size());
  Node* child = parent->store->NewNode();
  child->name = std::string_view(copy.get(), name.size());
  child->ownName = std::move(copy);
  return LinkChild(parent, child);
}

Node* AppendReadChild(Node* parent, std::string_view name) {
  // Should taking the node fail, the kept name goes with the document.
  NodeStore& store = *parent->store;
  const std::string_view kept = store.texts().Keep(name);
  Node* child = store.NewNode();
  child->name = kept;
  return LinkChild(parent, child);
}

void RemoveChild(Node* parent, Node* previous, Node* child) {
  if (previous == nullptr) {
    parent->firstChild = child->next;
  } else {
    previous->next = child->next;
  }
  // Removing the last child makes previous the new last; removing the only child leaves both ends
  // null.
  if (parent->lastChild == child) parent->lastChild = previous;
  --parent->childCount;
  if (parent->index) {
    // Among equal names only this child's entry is erased.
    auto range = parent->index->byName.equal_range(child->name);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == child) {
        parent->index->byName.erase(it);
        break;
      }
    }
  }
  child->next = nullptr;
  child->parent = nullptr;
  ReleaseSubtree(child);
}

// For a node R with children A (having child C) and B, the release order is C, then A, then B,
// then R, each time moving the parent's firstChild past the released child; the caller must unlink
// node from its own parent first.
void ReleaseSubtree(Node* node) {
  // Depth-first without recursion or a stack of its own: go down to a
  // leaf, release it, continue with its next sibling or else its parent.
  if (node == nullptr) return;
  Node* current = node;
  for (;;) {
    while (current->firstChild != nullptr) current = current->firstChild;
    Node* next = nullptr;
    if (current != node) {
      Node* parent = current->parent;
      next = current->next != nullptr ? current->next : parent;
      parent->firstChild = current->next;  // current is always the first child left
    }
    ReleaseAttributes(current);
    const bool done = current == node;
    current->store->DeleteNode(current);
    if (done) return;
    current = next;
  }
}

void SetAttribute(Node* element, std::string_view name, std::string_view value) {
  // Only the first attribute with that name is updated; otherwise the new one goes last.
  for (Attribute* attribute = element->attributes; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name == name) {
      attribute->value.assign(value);
      return;
    }
  }
  Attribute* raw = NewAttribute(element, name, value);
  if (element->lastAttribute == nullptr) {
    element->attributes = raw;
  } else {
    element->lastAttribute->next = raw;
  }
  element->lastAttribute = raw;
}

Attribute* NewAttribute(Node* element, std::string_view name, std::string_view value) {
  NodeStore& store = *element->store;
  Attribute* attribute = store.NewAttribute();
  try {
    // Built fully before it is linked, so a failed copy never leaves a half-set attribute on the
    // element.
    attribute->name.append(name);  // into the empty strings: the shorter way
    attribute->value.append(value);
  } catch (...) {
    // Returns the slot so that a failed copy keeps no unreachable attribute.
    store.DeleteAttribute(attribute);
    throw;
  }
  return attribute;
}

const Attribute* FindAttribute(const Node* element, std::string_view name) {
  for (const Attribute* attribute = element->attributes; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name == name) return attribute;
  }
  return nullptr;
}

Node* FindChild(Node* parent, std::string_view segment, bool wholeName) {
  if (parent == nullptr) return nullptr;
  // A prefix search rejects an empty segment and one longer than kMaxSegment; a whole-name search
  // accepts any length.
  if (!wholeName && (segment.empty() || segment.size() > kMaxSegment)) return nullptr;
  if (parent->childCount >= kIndexThreshold) {
    if (!parent->index) BuildIndex(parent);
    const auto& byName = parent->index->byName;
    Node* best = nullptr;
    if (wholeName) {
      auto range = byName.equal_range(segment);
      for (auto it = range.first; it != range.second; ++it) {
        // Equal names map to several entries; the lowest order is the earliest remaining sibling,
        // the same one the linked walk would find first.
        if (best == nullptr || it->second->order < best->order) best = it->second;
      }
    } else {
      // Names that begin with the segment sort together right from it.
      for (auto it = byName.lower_bound(segment); it != byName.end() && StartsWith(it->first, segment); ++it) {
        if (best == nullptr || it->second->order < best->order) best = it->second;
      }
    }
    return best;
  }
  for (Node* child = parent->firstChild; child != nullptr; child = child->next) {
    // A child without a name ends the walk with no match.
    if (!child->hasName) return nullptr;
    if (wholeName ? child->name == segment : StartsWith(child->name, segment)) return child;
  }
  return nullptr;
}

}  // namespace cvca::xml
