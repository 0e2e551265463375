// Listings of IBM VSE FTP servers: the root directory, libraries, sublibraries, the POWER
// spool queues, the VSAM catalog and the volume table of contents.
#pragma once

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

// Adds nothing to its base: the root directory parser sets just a name and a type.
class TPxVSERootDirFTPListItem : public TPxMinimalFTPListItem {
 public:
  using TPxMinimalFTPListItem::TPxMinimalFTPListItem;
};

// Also the base of the sublibrary item, so both kinds carry a block count.
class TPxVSELibraryFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
  int NumberBlocks() const { return FNumberBlocks; }
  void SetNumberBlocks(int value) { FNumberBlocks = value; }

 private:
  // Stays 0 when the line is too short to hold a block count.
  int FNumberBlocks = 0;
};

// Carries two dates, its own creation date and the inherited modified date; the parser sets both
// alike when the line gives just one.
class TPxVSESubLibraryFTPListItem : public TPxVSELibraryFTPListItem {
 public:
  using TPxVSELibraryFTPListItem::TPxVSELibraryFTPListItem;
  int NumberRecs() const { return FNumberRecs; }
  void SetNumberRecs(int value) { FNumberRecs = value; }
  TDateTime CreationDate() const { return FCreationDate; }
  void SetCreationDate(TDateTime value) { FCreationDate = value; }

 private:
  int FNumberRecs = 0;
  TDateTime FCreationDate = 0;
};

// The owner name comes from the base class. The parser stores the record figure both here and as
// the inherited size, and marks the modified date as unavailable.
class TPxVSEPowerQueueFTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
  TPxVSEPQDisposition VSEPQDisposition() const { return FVSEPQDisposition; }
  void SetVSEPQDisposition(TPxVSEPQDisposition value) { FVSEPQDisposition = value; }
  int VSEPQPriority() const { return FVSEPQPriority; }
  void SetVSEPQPriority(int value) { FVSEPQPriority = value; }
  int NumberRecs() const { return FNumberRecs; }
  void SetNumberRecs(int value) { FNumberRecs = value; }

 private:
  // Set from the sixth word of the line. A shorter line keeps this default, which then cannot be
  // told from a value that was read.
  TPxVSEPQDisposition FVSEPQDisposition = TPxVSEPQDisposition::PxPQAppendable;
  int FVSEPQPriority = 0;
  int FNumberRecs = 0;
};

// Has no fields of its own; the parser fills the inherited name, date, size and type.
class TPxVSEVSAMCatalogFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
};

class TPxVSEVTOCFTPListItem : public TPxFTPListItem {
 public:
  explicit TPxVSEVTOCFTPListItem(TCollection* collection = nullptr)
      : TPxFTPListItem(collection) {
    // The size is unavailable from construction on, so an item that has not been parsed says so
    // too.
    SetSizeAvail(false);
  }
};

// Each use declares one parser class with both overrides, whose bodies must be written out in the
// source file. Item is the class that ParseLineImpl may cast to, and Ident goes in as a template
// argument.
#define PX_VSE_PARSER(Name, Item, Ident)                                            \
  class Name : public TPxFTPListParser<TPxFTPListBase, Item, Ident> {               \
   public:                                                                          \
    bool CheckListing(const TStrings& listing, std::string_view sysDescript,        \
                      bool details) const override;                                 \
                                                                                    \
   protected:                                                                       \
    bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override; \
  };

PX_VSE_PARSER(TPxFTPLPVSERootDir, TPxVSERootDirFTPListItem, "VSE:  Root Directory")
PX_VSE_PARSER(TPxFTPLPVSELibrary, TPxVSELibraryFTPListItem, "VSE:  Library")
PX_VSE_PARSER(TPxFTPLPVSESubLibrary, TPxVSESubLibraryFTPListItem, "VSE:  Sublibrary")
PX_VSE_PARSER(TPxFTPLPVSEPowerQueue, TPxVSEPowerQueueFTPListItem, "VSE:  PowerQueue")
PX_VSE_PARSER(TPxFTPLPVSEVSAMCatalog, TPxVSEVSAMCatalogFTPListItem, "VSE:  VSAM Catalog")
PX_VSE_PARSER(TPxFTPLPVSEVTOC, TPxVSEVTOCFTPListItem, "VSE:  VTOC")

#undef PX_VSE_PARSER

}  // namespace Praxo
