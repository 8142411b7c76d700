// CXml: writing the tree as text, to a file and into the install log.
#include "xml/writer.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "frame/file_limits.h"
#include "frame/install_log.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "xml/canonical.h"
#include "xml/node.h"
#include "xml/xml.h"

namespace cvca::xml {
namespace {

void Indent(std::string& out, const Node* element, int extraIndent) {
  const int width = element->depth + 1 + extraIndent;
  out.append(static_cast<std::size_t>(width > 0 ? width : 1), ' ');
}

}  // namespace

void WriteElement(std::string& out, const Node* element, int extraIndent) {
  // Iterative, so that a deeply nested document cannot exhaust the stack:
  // each entry is an element still to open, or (closing) one to close.
  struct Step {
    const Node* node;
    bool closing;
  };
  std::vector<Step> steps{{element, false}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    const Node* node = step.node;
    if (step.closing) {
      Indent(out, node, extraIndent);
      out.append("</").append(node->name).append(">\n");
      continue;
    }
    Indent(out, node, extraIndent);
    out.push_back('<');
    out.append(node->name);
    for (const Attribute* attribute = node->attributes; attribute != nullptr; attribute = attribute->next) {
      out.push_back(' ');
      out.append(attribute->name);
      out.append("='");
      AppendFileAttributeValue(out, attribute->value);
      out.push_back('\'');
    }
    if (node->firstChild != nullptr) {
      out.append(">\n");
      steps.push_back({node, true});
      const std::size_t first = steps.size();
      for (const Node* child = node->firstChild; child != nullptr; child = child->next) steps.push_back({child, false});
      // Reversed, so that the first child is taken first.
      std::reverse(steps.begin() + static_cast<std::ptrdiff_t>(first), steps.end());
    } else if (node->hasText && !node->text.empty()) {
      if (node->cdata) {
        out.append("><![CDATA[");
        AppendFileCData(out, node->text);
        out.append("]]></");
      } else {
        out.push_back('>');
        AppendFileText(out, node->text);
        out.append("</");
      }
      out.append(node->name).append(">\n");
    } else {
      out.append(" />\n");
    }
  }
}

void KeepLinesReadable(std::string& text) {
  constexpr std::size_t kPiece = 1023;
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  constexpr std::string_view kReopen = "]]><![CDATA[";
  auto lost = [](std::string_view line, std::size_t added) {
    const std::size_t rest = (line.size() + added) % kPiece;
    return (rest >= 1 && rest <= 4) || (added == 0 && line.substr(0, 5) == "<?xml");
  };
  // Copied into a new text only from the first line that needs a change,
  // so a usual document costs one scan.
  std::string fixed;
  bool changed = false;
  bool inCData = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line = std::string_view(text).substr(start, end - start);
    std::size_t added = 0;
    std::string prefix;
    // A line that begins inside a CDATA section must not be lengthened
    // with blanks: they would become part of the value.
    for (int round = 0; round < 3 && lost(line, added); ++round) {
      if (inCData) {
        prefix.append(kReopen);
        added += kReopen.size();
      } else {
        const std::size_t pad = 5 - (line.size() + added) % kPiece;
        prefix.append(pad, ' ');
        added += pad;
      }
    }
    if (added != 0 && !changed) {
      fixed.reserve(text.size() + 64);
      fixed.assign(text, 0, start);
      changed = true;
    }
    if (changed) {
      fixed.append(prefix);
      fixed.append(line);
    }
    // Where does this line leave us: inside a CDATA section or not?
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t next = line.find(inCData ? kClose : kOpen, at);
      if (next == std::string_view::npos) break;
      at = next + (inCData ? kClose.size() : kOpen.size());
      inCData = !inCData;
    }
    start = end;
  }
  if (changed) text.swap(fixed);
}

}  // namespace cvca::xml

using cvca::xml::Node;

std::string CXml::Text(int extraIndent) const {
  std::string out;
  for (const Node* top = root_->firstChild; top != nullptr; top = top->next) {
    cvca::xml::WriteElement(out, top, extraIndent);
  }
  cvca::xml::KeepLinesReadable(out);
  return out;
}

std::int32_t CXml::Dump() {
  try {
    InstallLog::LogStream* stream = InstallLog::Stream();
    if (stream == nullptr) return 0;
    stream->Write(Text());
    stream->Flush();
  } catch (...) {
  }
  return 0;
}

std::int32_t CXml::SaveFile(const char16_t* fileName, std::int32_t backup) {
  return SaveFileWith(fileName, backup, nullptr);
}

std::int32_t CXml::SaveFileWith(const char16_t* fileName, std::int32_t backup,
                                const std::function<void(cvca::platform::File&)>& prepare) {
  try {
    if (fileName == nullptr) return 0;
    const std::u16string wideName(fileName, cvca::WideLength(fileName));
    const std::string path = cvca::Utf16ToUtf8(wideName);
    auto& fileSystem = cvca::platform::GetFileSystem();
    auto& errors = cvca::platform::GetErrors();

    using cvca::platform::WriteStep;
    bool backedUp = false;
    if (backup != 0) {
      // "..\local.xml" keeps its previous version as "..\local.old". The copy
      // is written as the file itself is: a failed copy leaves the earlier
      // backup whole, and a link at the backup's name is replaced.
      std::u16string backupName = wideName;
      if (backupName.size() > 3) backupName.replace(backupName.size() - 3, 3, u"old");
      if (backupName != wideName) {
        backedUp = cvca::platform::CopyReplacing(fileSystem, path, cvca::Utf16ToUtf8(backupName),
                                                 cvca::kConfigFileLimit) == WriteStep::kDone;
      }
    }

    // A document with several top-level elements would not read back as one.
    if (root_->firstChild != nullptr && root_->firstChild->next != nullptr) {
      errors.SetLastError(cvca::platform::win_error::kInvalidParameter);
      InstallLog::ErrorW(u"CXml::SaveFile: %s holds more than one top-level element", wideName);
      return 0;
    }
    const std::string text = Text();

    // The new text goes to a new file beside the target, takes the old
    // file's access rules through its handle, reaches the disk, and then
    // replaces the target in one step: a crash at any moment leaves either
    // the old file or the new one, never a torn one. Only when another
    // program holds the target open and its previous bytes are safe in the
    // backup is it written in place.
    cvca::platform::WriteOptions options;
    if (prepare) options.prepare = prepare;
    options.inPlaceWhenHeld = backedUp;
    switch (cvca::platform::WriteReplacing(fileSystem, path, text, options)) {
      case WriteStep::kDone:
        return 1;
      case WriteStep::kDoneInPlace:
        InstallLog::TraceW(TRACE_INSTALL, u"CXml::SaveFile: %s is held open by another program: written in place",
                           wideName);
        return 1;
      case WriteStep::kAccess:
        InstallLog::ErrorW(u"CXml::SaveFile: the access rules of %s could not be carried over: it stays as it was",
                           wideName);
        return 0;
      case WriteStep::kRead:
      case WriteStep::kCreate: {
        InstallLog::Error("CXml::SaveFile: _tfopen_s faile with error %i", errors.RuntimeError());
        return 0;
      }
      case WriteStep::kWrite:
      case WriteStep::kSync:
        InstallLog::ErrorW(u"CXml::SaveFile: failed to write %s", wideName);
        return 0;
      case WriteStep::kReplace:
        InstallLog::ErrorW(u"CXml::SaveFile: failed to replace %s", wideName);
        return 0;
    }
    return 0;
  } catch (...) {
    return 0;
  }
}
