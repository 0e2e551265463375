// The media-type table: file extensions to media types and back, from a built-in list and the
// system's registered media types (/etc/mime.types).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxExtensionAlreadyExists, EPxException);

namespace PxGlobalProtocols {
/// The media type of a file name from the default table (built-in list and the system's types).
std::string GetMIMETypeFromFile(std::string_view fileName);
/// The default extension of a media type from the default table.
std::string GetMIMEDefaultFileExt(std::string_view mimeType);
/// The extension a file name is looked up by: from the last "." after the last "/", the "."
/// included (not yet in lower case); empty when there is none.
std::string_view FileExtension(std::string_view fileName);
}  // namespace PxGlobalProtocols

/// Extensions (with their leading ".") and media types, both stored in lower case, in the order
/// they were added; every extension occurs once. The table takes no lock: a table shared between
/// threads must be guarded by its owner.
class TPxMimeTable {
 public:
  /// With autoFill the table is filled at once (BuildCache).
  explicit TPxMimeTable(bool autoFill = true);
  virtual ~TPxMimeTable() = default;
  TPxMimeTable(const TPxMimeTable&) = delete;
  TPxMimeTable& operator=(const TPxMimeTable&) = delete;

  /// Fills the table: through OnBuildCache when assigned (and nothing else), otherwise with the
  /// default filling when the table is empty.
  virtual void BuildCache();
  /// The built-in list, overridden by the system's registered types when LoadTypesFromOS is set.
  virtual void BuildDefaultCache();

  /// Adds one extension with its media type. With raiseOnError an empty extension or type, or
  /// an extension already present, raises; without it such a call changes nothing.
  void AddMimeType(std::string_view ext, std::string_view mimeType, bool raiseOnError = true);
  /// The media type of a file name's extension; "application/octet-stream" when unknown.
  std::string GetFileMIMEType(std::string_view fileName);
  /// The first extension registered for a media type, "." included; empty when none.
  std::string GetDefaultFileExt(std::string_view mimeType);

  /// Replaces the table by the lines of the list, each an extension, the separator and a type
  /// (lines without the separator are skipped; the first line of an extension wins).
  void LoadFromStrings(const TStrings* list, char separator = '=');
  /// Replaces the list's lines by one line per entry: extension, separator, type.
  void SaveToStrings(TStrings* list, char separator = '=') const;

  bool LoadTypesFromOS() const { return FLoadTypesFromOS; }
  void SetLoadTypesFromOS(bool value) { FLoadTypesFromOS = value; }
  int Count() const { return static_cast<int>(FFileExt.size()); }

  /// When assigned, replaces the default filling of BuildCache.
  std::function<void(TPxMimeTable* sender)> OnBuildCache;

  /// The system's file of registered media types.
  static constexpr const char* OSMimeTypesFile = "/etc/mime.types";

 private:
  friend std::string PxGlobalProtocols::GetMIMETypeFromFile(std::string_view fileName);
  friend std::string PxGlobalProtocols::GetMIMEDefaultFileExt(std::string_view mimeType);

  /// Lookups that never fill the table (keys already lower case); empty on a miss.
  const std::string* FindType(const std::string& ext) const;
  const std::string* FindExt(const std::string& mimeType) const;
  void Clear();

  bool FLoadTypesFromOS = true;
  std::vector<std::string> FFileExt;                        ///< extensions, parallel to FMIMEList
  std::vector<std::string> FMIMEList;                       ///< media types
  std::unordered_map<std::string, std::size_t> FExtIndex;   ///< extension -> entry
  std::unordered_map<std::string, std::size_t> FTypeIndex;  ///< type -> its first entry
};
}  // namespace Praxo
