/*
 * Maps file extensions to media types and media types back to a default extension.
 * BuildDefaultCache lays the built-in list and then the system's file into a TTypeLines, and
 * passes the result line by line to AddMimeType, which fills two parallel lists and an index for
 * each direction. The first entry for an extension or a type wins, so the order of the lines
 * decides the answers. Lookups on a table object call BuildCache after a miss and try again, while
 * the free functions at the end share one constant table that is filled once.
 */
#include "Protocols/support/PxGlobalProtocolsMimeTable.h"

#include <fstream>
#include <utility>

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxConvert.h"
#include "rtl/PxResString.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

// One row of the built-in table. The views point to string literals, which live as long as the
// program, so the table needs no storage of its own for the text.
struct TBuiltInType {
  // With the leading "." and in lower case, the form in which TTypeLines compares extensions;
  // LoadOSTypes builds its keys the same way so that they meet these rows.
  std::string_view Ext;
  // May hold capitals, as the .mjf row does; AddMimeType lowers the type before storing it.
  std::string_view Type;
};

// The built-in list, in its order; where an extension occurs twice the first line counts.
constexpr TBuiltInType BuiltInTypes[] = {
    {".nml", "animation/narrative"},
    {".aac", "audio/mp4"},
    {".aif", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"},
    {".aiff", "audio/x-aiff"},
    {".au", "audio/basic"},
    {".snd", "audio/basic"},
    {".gsm", "audio/x-gsm"},
    {".kar", "audio/midi"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".m3u", "audio/mpegurl"},
    {".m4a", "audio/x-mpg"},
    {".mpega", "audio/x-mpg"},
    {".mp2", "audio/x-mpg"},
    {".mp3", "audio/x-mpg"},
    {".mpga", "audio/x-mpg"},
    {".m3u", "audio/x-mpegurl"},
    {".pls", "audio/x-scpls"},
    {".qcp", "audio/vnd.qcelp"},
    {".ra", "audio/x-realaudio"},
    {".ram", "audio/x-pn-realaudio"},
    {".rm", "audio/x-pn-realaudio"},
    {".sd2", "audio/x-sd2"},
    {".sid", "audio/prs.sid"},
    {".wav", "audio/x-wav"},
    {".wax", "audio/x-ms-wax"},
    {".wma", "audio/x-ms-wma"},
    {".mjf", "audio/x-vnd.AudioExplosion.MjuiceMediaFile"},
    {".art", "image/x-jg"},
    {".bmp", "image/bmp"},
    {".cdr", "image/x-coreldraw"},
    {".cdt", "image/x-coreldrawtemplate"},
    {".cpt", "image/x-corelphotopaint"},
    {".djv", "image/vnd.djvu"},
    {".djvu", "image/vnd.djvu"},
    {".gif", "image/gif"},
    {".ief", "image/ief"},
    {".ico", "image/x-icon"},
    {".jng", "image/x-jng"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".pat", "image/x-coreldrawpattern"},
    {".pcx", "image/pcx"},
    {".pbm", "image/x-portable-bitmap"},
    {".pgm", "image/x-portable-graymap"},
    {".pict", "image/x-pict"},
    {".png", "image/x-png"},
    {".pnm", "image/x-portable-anymap"},
    {".pntg", "image/x-macpaint"},
    {".ppm", "image/x-portable-pixmap"},
    {".psd", "image/x-psd"},
    {".qtif", "image/x-quicktime"},
    {".ras", "image/x-cmu-raster"},
    {".rf", "image/vnd.rn-realflash"},
    {".rgb", "image/x-rgb"},
    {".rp", "image/vnd.rn-realpix"},
    {".sgi", "image/x-sgi"},
    {".svg", "image/svg+xml"},
    {".svgz", "image/svg+xml"},
    {".targa", "image/x-targa"},
    {".tif", "image/x-tiff"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".webp", "image/webp"},
    {".xbm", "image/xbm"},
    {".xbm", "image/x-xbitmap"},
    {".xpm", "image/x-xpixmap"},
    {".xwd", "image/x-xwindowdump"},
    {".323", "text/h323"},
    {".xml", "text/xml"},
    {".xml", "text/xml"},
    {".uls", "text/iuls"},
    {".txt", "text/plain"},
    {".rtx", "text/richtext"},
    {".wsc", "text/scriptlet"},
    {".rt", "text/vnd.rn-realtext"},
    {".htt", "text/webviewhtml"},
    {".htc", "text/x-component"},
    {".vcf", "text/x-vcard"},
    {".asf", "video/x-ms-asf"},
    {".asx", "video/x-ms-asf"},
    {".avi", "video/x-msvideo"},
    {".dl", "video/dl"},
    {".dv", "video/dv"},
    {".flc", "video/flc"},
    {".fli", "video/fli"},
    {".gl", "video/gl"},
    {".lsf", "video/x-la-asf"},
    {".lsx", "video/x-la-asf"},
    {".mng", "video/x-mng"},
    {".mp2", "video/mpeg"},
    {".mp3", "video/mpeg"},
    {".mp4", "video/mpeg"},
    {".mpa", "video/mpeg"},
    {".mpe", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/x-mpeg2a"},
    {".ogv", "video/ogg"},
    {".moov", "video/quicktime"},
    {".mov", "video/quicktime"},
    {".qt", "video/quicktime"},
    {".mxu", "video/vnd.mpegurl"},
    {".qtc", "video/x-qtc"},
    {".rv", "video/vnd.rn-realvideo"},
    {".ivf", "video/x-ivf"},
    {".webm", "video/webm"},
    {".wm", "video/x-ms-wm"},
    {".wmp", "video/x-ms-wmp"},
    {".wmv", "video/x-ms-wmv"},
    {".wmx", "video/x-ms-wmx"},
    {".wvx", "video/x-ms-wvx"},
    {".rms", "video/vnd.rn-realvideo-secure"},
    {".asx", "video/x-ms-asf-plugin"},
    {".movie", "video/x-sgi-movie"},
    {".7z", "application/x-7z-compressed"},
    {".a", "application/x-archive"},
    {".aab", "application/x-authorware-bin"},
    {".aam", "application/x-authorware-map"},
    {".aas", "application/x-authorware-seg"},
    {".abw", "application/x-abiword"},
    {".ace", "application/x-ace-compressed"},
    {".ai", "application/postscript"},
    {".eps", "application/postscript"},
    {".ps", "application/postscript"},
    {".alz", "application/x-alz-compressed"},
    {".ani", "application/x-navi-animation"},
    {".arj", "application/x-arj"},
    {".asf", "application/vnd.ms-asf"},
    {".bat", "application/x-msdos-program"},
    {".com", "application/x-msdos-program"},
    {".dll", "application/x-msdos-program"},
    {".exe", "application/x-msdos-program"},
    {".bcpio", "application/x-bcpio"},
    {".boz", "application/x-bzip2"},
    {".bz2", "application/x-bzip2"},
    {".bz", "application/x-bzip"},
    {".cab", "application/vnd.ms-cab-compressed"},
    {".cat", "application/vnd.ms-pki.seccat"},
    {".ccn", "application/x-cnc"},
    {".cco", "application/x-cocoa"},
    {".cdf", "application/x-cdf"},
    {".cer", "application/x-x509-ca-cert"},
    {".chm", "application/vnd.ms-htmlhelp"},
    {".chrt", "application/vnd.kde.kchart"},
    {".cil", "application/vnd.ms-artgalry"},
    {".class", "application/java-vm"},
    {".clp", "application/x-msclip"},
    {".cpio", "application/x-cpio"},
    {".cpt", "application/mac-compactpro"},
    {".cqk", "application/x-calquick"},
    {".crd", "application/x-mscardfile"},
    {".crl", "application/pkix-crl"},
    {".csh", "application/x-csh"},
    {".dar", "application/x-dar"},
    {".dbf", "application/x-dbase"},
    {".dcr", "application/x-director"},
    {".dir", "application/x-director"},
    {".dxr", "application/x-director"},
    {".deb", "application/x-debian-package"},
    {".udeb", "application/x-debian-package"},
    {".dist", "application/vnd.apple.installer+xml"},
    {".distz", "application/vnd.apple.installer+xml"},
    {".mpkg", "application/vnd.apple.installer+xml"},
    {".pkg", "application/vnd.apple.installer+xml"},
    {".dmg", "application/x-apple-diskimage"},
    {".doc", "application/msword"},
    {".dot", "application/msword"},
    {".dvi", "application/x-dvi"},
    {".ebk", "application/x-expandedbook"},
    {".evy", "application/envoy"},
    {".fdf", "application/vnd.fdf"},
    {".fif", "application/fractals"},
    {".flm", "application/vnd.kde.kivio"},
    {".fml", "application/x-file-mirror-list"},
    {".gzip", "application/x-gzip"},
    {".gz", "application/x-gzip"},
    {".gnumeric", "application/x-gnumeric"},
    {".gtar", "application/x-gtar"},
    {".hdf", "application/x-hdf"},
    {".hlp", "application/winhlp"},
    {".hpf", "application/x-icq-hpf"},
    {".hqx", "application/mac-binhex40"},
    {".hta", "application/hta"},
    {".ims", "application/vnd.ms-ims"},
    {".ins", "application/x-internet-signup"},
    {".iii", "application/x-iphone"},
    {".iso", "application/x-iso9660-image"},
    {".jar", "application/java-archive"},
    {".karbon", "application/vnd.kde.karbon"},
    {".kfo", "application/vnd.kde.kformula"},
    {".kon", "application/vnd.kde.kontour"},
    {".kpr", "application/vnd.kde.kpresenter"},
    {".kpt", "application/vnd.kde.kpresenter"},
    {".kwd", "application/vnd.kde.kword"},
    {".kwt", "application/vnd.kde.kword"},
    {".latex", "application/x-latex"},
    {".lha", "application/x-lzh"},
    {".lzh", "application/x-lzh"},
    {".lcc", "application/fastman"},
    {".lrm", "application/vnd.ms-lrm"},
    {".lz", "application/x-lzip"},
    {".lzma", "application/x-lzma"},
    {".lzo", "application/x-lzop"},
    {".lzx", "application/x-lzx"},
    {".m13", "application/x-msmediaview"},
    {".m14", "application/x-msmediaview"},
    {".mvb", "application/x-msmediaview"},
    {".mpp", "application/vnd.ms-project"},
    {".man", "application/x-troff-man"},
    {".mdb", "application/x-msaccess"},
    {".me", "application/x-troff-me"},
    {".ms", "application/x-troff-ms"},
    {".msi", "application/x-msi"},
    {".mny", "application/x-msmoney"},
    {".nix", "application/x-mix-transfer"},
    {".o", "application/x-object"},
    {".oda", "application/oda"},
    {".odb", "application/vnd.oasis.opendocument.database"},
    {".odc", "application/vnd.oasis.opendocument.chart"},
    {".odf", "application/vnd.oasis.opendocument.formula"},
    {".odg", "application/vnd.oasis.opendocument.graphics"},
    {".odi", "application/vnd.oasis.opendocument.image"},
    {".odm", "application/vnd.oasis.opendocument.text-master"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".ogg", "application/ogg"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".otg", "application/vnd.oasis.opendocument.graphics-template"},
    {".oth", "application/vnd.oasis.opendocument.text-web"},
    {".otp", "application/vnd.oasis.opendocument.presentation-template"},
    {".ots", "application/vnd.oasis.opendocument.spreadsheet-template"},
    {".ott", "application/vnd.oasis.opendocument.text-template"},
    {".p10", "application/pkcs10"},
    {".p12", "application/x-pkcs12"},
    {".p7b", "application/x-pkcs7-certificates"},
    {".p7m", "application/pkcs7-mime"},
    {".p7r", "application/x-pkcs7-certreqresp"},
    {".p7s", "application/pkcs7-signature"},
    {".package", "application/vnd.autopackage"},
    {".pfr", "application/font-tdpfr"},
    {".pdf", "application/pdf"},
    {".pko", "application/vnd.ms-pki.pko"},
    {".pl", "application/x-perl"},
    {".pnq", "application/x-icq-pnq"},
    {".pot", "application/mspowerpoint"},
    {".pps", "application/mspowerpoint"},
    {".ppt", "application/mspowerpoint"},
    {".ppz", "application/mspowerpoint"},
    {".pub", "application/x-mspublisher"},
    {".qpw", "application/x-quattropro"},
    {".wb1", "application/x-quattropro"},
    {".wb2", "application/x-quattropro"},
    {".wb3", "application/x-quattropro"},
    {".qtl", "application/x-quicktimeplayer"},
    {".rar", "application/rar"},
    {".rdf", "application/rdf+xml"},
    {".rdf", "application/rdf+xml"},
    {".rjs", "application/vnd.rn-realsystem-rjs"},
    {".rm", "application/vnd.rn-realmedia"},
    {".rmf", "application/vnd.rmf"},
    {".rmp", "application/vnd.rn-rn_music_package"},
    {".rmx", "application/vnd.rn-realsystem-rmx"},
    {".rnx", "application/vnd.rn-realplayer"},
    {".rpm", "application/x-redhat-package-manager"},
    {".rsml", "application/vnd.rn-rsml"},
    {".rtsp", "application/x-rtsp"},
    {".rss", "application/rss+xml"},
    {".rss", "application/rss+xml"},
    {".scm", "application/x-icq-scm"},
    {".ser", "application/java-serialized-object"},
    {".scd", "application/x-msschedule"},
    {".sda", "application/vnd.stardivision.draw"},
    {".sdc", "application/vnd.stardivision.calc"},
    {".sdd", "application/vnd.stardivision.impress"},
    {".sdp", "application/x-sdp"},
    {".setpay", "application/set-payment-initiation"},
    {".setreg", "application/set-registration-initiation"},
    {".sh", "application/x-sh"},
    {".shar", "application/x-shar"},
    {".shw", "application/presentations"},
    {".sit", "application/x-stuffit"},
    {".sitx", "application/x-stuffitx"},
    {".skd", "application/x-koan"},
    {".skm", "application/x-koan"},
    {".skp", "application/x-koan"},
    {".skt", "application/x-koan"},
    {".smf", "application/vnd.stardivision.math"},
    {".smi", "application/smil"},
    {".smil", "application/smil"},
    {".spl", "application/futuresplash"},
    {".ssm", "application/streamingmedia"},
    {".sst", "application/vnd.ms-pki.certstore"},
    {".stc", "application/vnd.sun.xml.calc.template"},
    {".std", "application/vnd.sun.xml.draw.template"},
    {".sti", "application/vnd.sun.xml.impress.template"},
    {".stl", "application/vnd.ms-pki.stl"},
    {".stw", "application/vnd.sun.xml.writer.template"},
    {".svi", "application/softvision"},
    {".sv4cpio", "application/x-sv4cpio"},
    {".sv4crc", "application/x-sv4crc"},
    {".swf", "application/x-shockwave-flash"},
    {".swf1", "application/x-shockwave-flash"},
    {".sxc", "application/vnd.sun.xml.calc"},
    {".sxi", "application/vnd.sun.xml.impress"},
    {".sxm", "application/vnd.sun.xml.math"},
    {".sxw", "application/vnd.sun.xml.writer"},
    {".sxg", "application/vnd.sun.xml.writer.global"},
    {".t", "application/x-troff"},
    {".tr", "application/x-troff"},
    {".troff", "application/x-troff"},
    {".tar", "application/x-tar"},
    {".tcl", "application/x-tcl"},
    {".tex", "application/x-tex"},
    {".texi", "application/x-texinfo"},
    {".texinfo", "application/x-texinfo"},
    {".tbz", "application/x-bzip-compressed-tar"},
    {".tbz2", "application/x-bzip-compressed-tar"},
    {".tgz", "application/x-compressed-tar"},
    {".tlz", "application/x-lzma-compressed-tar"},
    {".trm", "application/x-msterminal"},
    {".tsp", "application/dsptype"},
    {".torrent", "application/x-bittorrent"},
    {".ttz", "application/t-time"},
    {".txz", "application/x-xz-compressed-tar"},
    {".uin", "application/x-icq"},
    {".urls", "application/x-url-list"},
    {".ustar", "application/x-ustar"},
    {".vcd", "application/x-cdlink"},
    {".vor", "application/vnd.stardivision.writer"},
    {".vsl", "application/x-cnet-vsl"},
    {".wcm", "application/vnd.ms-works"},
    {".wdb", "application/vnd.ms-works"},
    {".wks", "application/vnd.ms-works"},
    {".wps", "application/vnd.ms-works"},
    {".wmd", "application/x-ms-wmd"},
    {".wms", "application/x-ms-wms"},
    {".wmz", "application/x-ms-wmz"},
    {".wp5", "application/wordperfect5.1"},
    {".wpd", "application/wordperfect"},
    {".wpl", "application/vnd.ms-wpl"},
    {".wri", "application/x-mswrite"},
    {".xfdf", "application/vnd.adobe.xfdf"},
    {".xls", "application/x-msexcel"},
    {".xlb", "application/x-msexcel"},
    {".xpi", "application/x-xpinstall"},
    {".xps", "application/vnd.ms-xpsdocument"},
    {".xsd", "application/vnd.sun.xml.draw"},
    {".xul", "application/vnd.mozilla.xul+xml"},
    {".z", "application/x-compress"},
    {".zoo", "application/x-zoo"},
    {".zip", "application/x-zip-compressed"},
    {".wml", "text/vnd.wap.wml"},
    {".wmlc", "application/vnd.wap.wmlc"},
    {".wmls", "text/vnd.wap.wmlscript"},
    {".wmlsc", "application/vnd.wap.wmlscriptc"},
    {".asm", "text/x-asm"},
    {".p", "text/x-pascal"},
    {".pas", "text/x-pascal"},
    {".cs", "text/x-csharp"},
    {".c", "text/x-csrc"},
    {".c++", "text/x-c++src"},
    {".cpp", "text/x-c++src"},
    {".cxx", "text/x-c++src"},
    {".cc", "text/x-c++src"},
    {".h", "text/x-chdr"},
    {".h++", "text/x-c++hdr"},
    {".hpp", "text/x-c++hdr"},
    {".hxx", "text/x-c++hdr"},
    {".hh", "text/x-c++hdr"},
    {".java", "text/x-java"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".ls", "text/javascript"},
    {".mocha", "text/javascript"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".xhtml", "application/xhtml+xml"},
    {".xht", "application/xhtml+xml"},
    {".shtml", "server-parsed-html"},
    {".sgm", "text/sgml"},
    {".sgml", "text/sgml"},
    {".mht", "message/rfc822"},
};

// A list of extension=type lines in which setting the value of an extension changes its first
// line or appends one, as a name=value string list does.
class TTypeLines {
 public:
  // Appends a line even when the extension is already there. The index is left alone in that case,
  // because emplace does not replace an existing key, and so it goes on pointing to the first
  // line.
  void Add(std::string ext, std::string type) {
    // Must run before the line is appended: size() is then the position of the new line, and ext
    // still has its text because it has not been moved away yet.
    FIndex.emplace(ext, FLines.size());
    FLines.emplace_back(std::move(ext), std::move(type));
  }
  // A known extension gets the new type on the line where it stands, so the order of the lines,
  // and with it the choice of default extensions, does not shift.
  void SetValue(std::string ext, std::string type) {
    if (auto it = FIndex.find(ext); it != FIndex.end())
      FLines[it->second].second = std::move(type);
    else
      Add(std::move(ext), std::move(type));
  }
  // A reference to the list itself, valid while this object lives.
  const std::vector<std::pair<std::string, std::string>>& Lines() const { return FLines; }

 private:
  // Extension first, type second. The order matters, since AddMimeType keeps the earliest line for
  // an extension.
  std::vector<std::pair<std::string, std::string>> FLines;
  std::unordered_map<std::string, std::size_t> FIndex;  // first line of each extension
};

// Reads the system's registered media types: each line is a type followed by its extensions
// (without "."); "#" starts a comment. Every extension of a line maps to the line's type (a
// later line wins for an extension listed twice); extensions new to the list are appended in
// file order, so the first extension of a line becomes the default extension of a type the
// built-in list lacks. A file that cannot be read leaves the list as it is.
void LoadOSTypes(TTypeLines& lines, const char* path) {
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    // The comment is cut off wherever it starts, so words in front of a "#" on the same line still
    // count.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    // Views into line, valid until the next getline overwrites it; the words are turned into
    // strings before that.
    std::string_view rest(line);
    // Cuts the next word off the front of rest and returns it; an empty word means that the line
    // is used up. "\r" counts as a separator so that a file with CRLF line ends does not leave it
    // on the last word.
    auto nextWord = [&rest]() {
      const auto start = rest.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) {
        rest = {};
        return std::string_view();
      }
      rest.remove_prefix(start);
      const auto end = rest.find_first_of(" \t\r");
      auto word = rest.substr(0, end);
      // When no separator follows, end is npos, and remove_prefix must not be given more than the
      // view's length; hence the switch to size().
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      return word;
    };
    // The first word is the type. The line "text/x-foo foo bar" maps .foo and .bar to text/x-foo,
    // and .foo becomes the default extension if no earlier line has that type.
    const std::string type = LowerCase(nextWord());
    // Blank lines and lines with just a comment end up here.
    if (type.empty()) continue;
    // A type listed without extensions adds nothing, since the loop ends at once.
    for (auto word = nextWord(); !word.empty(); word = nextWord())
      lines.SetValue("." + LowerCase(word), type);
  }
}

}  // namespace

// The flag is set in the initializer list, before the body runs, because BuildCache may read it
// through BuildDefaultCache. With autoFill false the table starts out empty, and the first lookup
// that misses calls BuildCache.
TPxMimeTable::TPxMimeTable(bool autoFill) : FLoadTypesFromOS(true) {
  if (autoFill) BuildCache();
}

// The four containers have to be emptied together: the two indexes hold positions in the two
// lists, and a position left behind would point to a wrong or missing entry.
void TPxMimeTable::Clear() {
  FFileExt.clear();
  FMIMEList.clear();
  FExtIndex.clear();
  FTypeIndex.clear();
}

// Called by the constructor and again after each lookup that misses, so a handler in OnBuildCache
// can run many times and should cope with a table that already has entries. When a handler is set,
// it takes the place of the default filling altogether.
void TPxMimeTable::BuildCache() {
  if (OnBuildCache) {
    OnBuildCache(this);
    return;
  }
  // A table that already holds entries, for example from LoadFromStrings, is left as it is; a miss
  // does not mix the built-in types into it.
  if (FFileExt.empty()) BuildDefaultCache();
}

// Throws away the present entries and fills the table from the built-in list and, if the flag
// allows it, the system's file.
void TPxMimeTable::BuildDefaultCache() {
  TTypeLines lines;
  // Add keeps the repeated extensions as lines of their own. With SetValue the last type would
  // win: .mp3 would change from audio/x-mpg to video/mpeg.
  for (const auto& entry : BuiltInTypes) lines.Add(std::string(entry.Ext), std::string(entry.Type));
  // Runs after the built-in list so that the system's types override it. A line "image/png png"
  // turns .png from image/x-png into image/png without moving it.
  if (FLoadTypesFromOS) LoadOSTypes(lines, OSMimeTypesFile);
  Clear();
  // Repeated extensions are expected here, hence no exceptions. A dropped line does not register
  // its type either: in the built-in list alone .mp2 and .mp3 already have audio types, so the
  // default extension of video/mpeg is .mp4.
  for (const auto& [ext, type] : lines.Lines()) AddMimeType(ext, type, false);
}

// Adds one pair, with both parts in lower case and the extension with its leading ".". An empty
// part or a known extension is refused, by an exception when raiseOnError is set and silently
// otherwise. The checks come before the first change, so a refused call leaves the table as it
// was.
void TPxMimeTable::AddMimeType(std::string_view ext, std::string_view mimeType, bool raiseOnError) {
  std::string key = LowerCase(ext);
  // Tested before front() is called below, which needs at least one character.
  if (key.empty()) {
    if (raiseOnError)
      throw EPxException(LoadResString(PxResourceStringsProtocols::RSMIMEExtensionEmpty));
    return;
  }
  std::string type = LowerCase(mimeType);
  if (type.empty()) {
    if (raiseOnError)
      throw EPxException(LoadResString(PxResourceStringsProtocols::RSMIMEMIMETypeEmpty));
    return;
  }
  // The dot may be left out by the caller: "TXT" is stored as .txt. This comes before the
  // duplicate test, so that txt and .txt count as the same extension.
  if (key.front() != '.') key.insert(key.begin(), '.');
  // The first type stays. To give an extension another type, the table has to be cleared and
  // filled again.
  if (FExtIndex.count(key)) {
    if (raiseOnError)
      throw EPxExtensionAlreadyExists(
          LoadResString(PxResourceStringsProtocols::RSMIMEMIMEExtAlreadyExists));
    return;
  }
  // Both lists have the same length, so this one position serves the extension and its type alike.
  const std::size_t index = FFileExt.size();
  // The indexes take copies of the strings, so they must be filled before the moves below empty
  // key and type.
  FExtIndex.emplace(key, index);
  FTypeIndex.emplace(type, index);  // keeps the first entry of a type
  FFileExt.push_back(std::move(key));
  FMIMEList.push_back(std::move(type));
}

// Expects the extension as it is stored, in lower case with its "."; callers convert it first. The
// pointer leads into the table and should not be kept across a change to it; a miss gives nullptr.
const std::string* TPxMimeTable::FindType(const std::string& ext) const {
  auto it = FExtIndex.find(ext);
  return it == FExtIndex.end() ? nullptr : &FMIMEList[it->second];
}

// Expects the type in lower case. Of several extensions with the same type the one added first is
// found: with the built-in list alone, audio/midi gives .kar, which stands before .mid and .midi.
const std::string* TPxMimeTable::FindExt(const std::string& mimeType) const {
  auto it = FTypeIndex.find(mimeType);
  return it == FTypeIndex.end() ? nullptr : &FFileExt[it->second];
}

// Looks up the lowered extension, so photo.JPG is found under .jpg. Not const, because a miss may
// fill the table.
std::string TPxMimeTable::GetFileMIMEType(std::string_view fileName) {
  const std::string ext = LowerCase(PxGlobalProtocols::FileExtension(fileName));
  const std::string* type = FindType(ext);
  if (!type) {
    // Gives an empty table the chance to fill itself, or a handler the chance to add the type. The
    // search is then repeated, since the first result says nothing about the new content.
    BuildCache();
    type = FindType(ext);
  }
  // Also the answer for a name without an extension: AddMimeType refuses empty extensions, so the
  // empty key has no entry.
  return type ? *type : std::string("application/octet-stream");
}

// The reverse lookup, with the same second try after a miss. The text is compared whole, so
// parameters such as "; charset=utf-8" have to be removed beforehand. The result includes the ".";
// an unknown type gives empty text.
std::string TPxMimeTable::GetDefaultFileExt(std::string_view mimeType) {
  const std::string key = LowerCase(mimeType);
  const std::string* ext = FindExt(key);
  if (!ext) {
    BuildCache();
    ext = FindExt(key);
  }
  return ext ? *ext : std::string();
}

// Replaces the content with lines made of extension, separator and type. The old entries go first,
// so an empty list leaves an empty table, which the next lookup that misses may fill through
// BuildCache.
void TPxMimeTable::LoadFromStrings(const TStrings* list, char separator) {
  PX_ASSERT(list != nullptr);
  Clear();
  for (int i = 0; i < list->Count(); ++i) {
    std::string_view line = (*list)[i];
    // The line is split at the first separator, so a later one belongs to the type.
    const auto pos = line.find(separator);
    // Lines without the separator are passed over.
    if (pos == std::string_view::npos) continue;
    // With "=" as the separator, "txt=text/plain" is stored as .txt and text/plain. Lines with an
    // empty part and repeated extensions are dropped without an error.
    AddMimeType(LowerCase(line.substr(0, pos)), line.substr(pos + 1), false);
  }
}

// Writes the entries in table order, so loading them again with the same separator restores the
// same default extensions. For that the separator must not occur in an extension, because loading
// splits at its first occurrence.
void TPxMimeTable::SaveToStrings(TStrings* list, char separator) const {
  PX_ASSERT(list != nullptr);
  // Has to be paired with EndUpdate on both ways out, which is why the exception path below calls
  // it before passing the exception on.
  list->BeginUpdate();
  try {
    list->Clear();
    for (std::size_t i = 0; i < FFileExt.size(); ++i)
      list->Add(FFileExt[i] + separator + FMIMEList[i]);
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

namespace PxGlobalProtocols {

std::string_view FileExtension(std::string_view fileName) {
  const auto slash = fileName.find_last_of('/');
  const auto dot = fileName.find_last_of('.');
  // A dot before the last "/" belongs to a directory: in /a.b/file the dot is at 2 and the slash
  // at 4, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

namespace {

// One filled table shared by the free routines: built on first use, then only read.
const TPxMimeTable& DefaultTable() {
  // A static local is initialised once, even when several threads arrive together. The system's
  // file is therefore read a single time, and later changes to it do not reach the free functions.
  static const TPxMimeTable table(true);
  return table;
}

}  // namespace

std::string GetMIMETypeFromFile(std::string_view fileName) {
  // The lowered string is a temporary that lasts until the lookup is done; the pointer leads into
  // the shared table and stays valid after it.
  const std::string* type = DefaultTable().FindType(LowerCase(FileExtension(fileName)));
  // The shared table is const and cannot be filled again, so a miss goes straight to the fallback,
  // without the second try that GetFileMIMEType makes.
  return type ? *type : std::string("application/octet-stream");
}

std::string GetMIMEDefaultFileExt(std::string_view mimeType) {
  // Like GetDefaultFileExt this needs the bare type, in any case; the shared table answers with
  // the first extension registered for it.
  const std::string* ext = DefaultTable().FindExt(LowerCase(mimeType));
  return ext ? *ext : std::string();
}

}  // namespace PxGlobalProtocols
}  // namespace Praxo
