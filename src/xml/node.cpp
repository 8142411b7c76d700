#include "xml/node.h"

#include <vector>

namespace cvca::xml {
namespace {

// Parents with fewer children are searched by walking them.
constexpr std::uint32_t kIndexThreshold = 16;

bool StartsWith(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

void BuildIndex(Node* parent) {
  auto index = std::make_unique<ChildIndex>();
  for (Node* child = parent->firstChild; child != nullptr; child = child->next) {
    index->byName.emplace(std::string_view(child->name), child);
  }
  parent->index = std::move(index);
}

void ReleaseAttributes(Node* node) {
  Attribute* attribute = node->attributes;
  while (attribute != nullptr) {
    Attribute* next = attribute->next;
    delete attribute;
    attribute = next;
  }
  node->attributes = nullptr;
  node->lastAttribute = nullptr;
}

}  // namespace

Node* AppendChild(Node* parent, std::string_view name) {
  auto child = std::make_unique<Node>();
  child->depth = parent->depth + 1;
  child->hasName = true;
  child->name.assign(name);
  child->parent = parent;
  child->order = parent->nextChildOrder;
  if (parent->index) parent->index->byName.emplace(std::string_view(child->name), child.get());
  Node* raw = child.release();
  ++parent->nextChildOrder;
  if (parent->lastChild == nullptr) {
    parent->firstChild = raw;
  } else {
    parent->lastChild->next = raw;
  }
  parent->lastChild = raw;
  ++parent->childCount;
  return raw;
}

void RemoveChild(Node* parent, Node* previous, Node* child) {
  if (previous == nullptr) {
    parent->firstChild = child->next;
  } else {
    previous->next = child->next;
  }
  if (parent->lastChild == child) parent->lastChild = previous;
  --parent->childCount;
  if (parent->index) {
    auto range = parent->index->byName.equal_range(std::string_view(child->name));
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
    delete current;
    if (done) return;
    current = next;
  }
}

void SetAttribute(Node* element, std::string_view name, std::string_view value) {
  for (Attribute* attribute = element->attributes; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name == name) {
      attribute->value.assign(value);
      return;
    }
  }
  auto attribute = std::make_unique<Attribute>();
  attribute->name.assign(name);
  attribute->value.assign(value);
  Attribute* raw = attribute.release();
  if (element->lastAttribute == nullptr) {
    element->attributes = raw;
  } else {
    element->lastAttribute->next = raw;
  }
  element->lastAttribute = raw;
}

const Attribute* FindAttribute(const Node* element, std::string_view name) {
  for (const Attribute* attribute = element->attributes; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name == name) return attribute;
  }
  return nullptr;
}

Node* FindChild(Node* parent, std::string_view segment, bool wholeName) {
  if (parent == nullptr) return nullptr;
  if (!wholeName && (segment.empty() || segment.size() > kMaxSegment)) return nullptr;
  if (parent->childCount >= kIndexThreshold) {
    if (!parent->index) BuildIndex(parent);
    const auto& byName = parent->index->byName;
    Node* best = nullptr;
    if (wholeName) {
      auto range = byName.equal_range(segment);
      for (auto it = range.first; it != range.second; ++it) {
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
    if (!child->hasName) return nullptr;
    if (wholeName ? child->name == segment : StartsWith(child->name, segment)) return child;
  }
  return nullptr;
}

}  // namespace cvca::xml
