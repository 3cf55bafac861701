#pragma once
// The three refusals of the gbXML reader. Every other defect of a document is a warning line.

#include <cstdint>
#include <string>
#include <string_view>

namespace om::gbxml {

enum class GbxmlErrorKind : std::uint8_t { NotText, NotWellFormed, NotGbxml, Count };

// The fixed reasons of NotGbxml.
inline constexpr std::string_view kRootNotGbxml = "the root element is not gbXML";
inline constexpr std::string_view kNoCampus = "no Campus element";

class GbxmlError {
 public:
  static GbxmlError not_text() { return {GbxmlErrorKind::NotText, {}}; }
  static GbxmlError not_well_formed(std::string reader_message) {
    return {GbxmlErrorKind::NotWellFormed, std::move(reader_message)};
  }
  static GbxmlError not_gbxml(std::string_view reason) {
    return {GbxmlErrorKind::NotGbxml, std::string(reason)};
  }

  GbxmlErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string message() const;

 private:
  GbxmlError(GbxmlErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  GbxmlErrorKind kind_;
  std::string detail_;
};

}  // namespace om::gbxml
