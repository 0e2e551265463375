/*
 * Turns a signed 32-bit status code of the security layer into its message text by searching a
 * constant table. A row pairs the code with a resource string, and LoadResString is called on that
 * string at the moment of the lookup, not when the table is built. A code that has no row still
 * yields a text, the general one, so the lookup has no separate way to report a miss. The table is
 * a compile-time constant private to this code and the lookup changes nothing in it, so no set-up
 * call has to come first.
 */
#include "Protocols/auth/PxResourceStringsSSPI.h"

#include <cstddef>

namespace Praxo::PxResourceStringsSSPI {

namespace {

// One row of the table below. It is a plain aggregate, filled by position: first the code, then a
// nested brace pair with the resource name and the text, so the order of the two fields is part of
// how the rows are written. Because the table is constexpr, both fields must be built from
// constants. When adding a row, derive the resource name from the code: 590610 is 0x00090312,
// hence "RSSSPIStatus00090312", with all eight digits and upper-case letters as in
// "RSSSPIStatus8009030A". Nothing checks that the code and the name agree.
struct TStatusText {
  // The code as a signed number, which is why the error rows are written as negative decimals. To
  // get the key from the hexadecimal form, subtract 4294967296 when the top bit is set: 0x80090300
  // is 2148074240, which gives -2146893056. The hexadecimal literal cannot stand in the row
  // directly, because its value does not fit a signed 32-bit integer and brace initialisation
  // rejects the narrowing. The top bit is a real part of the key: 0x00090320 and 0x80090320 are
  // two rows with different texts.
  std::int32_t Status;
  // The resource name with its English text. The name tells rows apart, the text does not:
  // 80090305 and 80090316 both say that the requested security package does not exist, so code
  // that needs to know which error occurred must keep the number. Some texts end with a full stop
  // and others have none, so a caller that adds words after one cannot count on either. Long texts
  // are adjacent literals that the language joins without a separator, so the space at a break has
  // to be inside one of the pieces.
  TPxResourceString Text;
};

// The texts of the security layer's status codes, named by the code's 32-bit hexadecimal form
// (the success and information codes are positive, the errors negative).
constexpr TStatusText GStatusTexts[] = {
    {0, {"RSSSPIStatus00000000", "Successfull API call"}},
    {590610,
     {"RSSSPIStatus00090312",
      "The function completed successfully, but must be called again to complete the context"}},
    {590611,
     {"RSSSPIStatus00090313",
      "The function completed successfully, but CompleteToken must be called"}},
    {590612,
     {"RSSSPIStatus00090314",
      "The function completed successfully, but both CompleteToken and this function must be "
      "called to complete the context"}},
    {590613,
     {"RSSSPIStatus00090315",
      "The logon was completed, but no network authority was available. The logon was made using "
      "locally known information"}},
    {590624,
     {"RSSSPIStatus00090320",
      "The credentials supplied were not complete, and could not be verified. Additional "
      "information can be returned from the context."}},
    {590625, {"RSSSPIStatus00090321", "The context data must be renegotiated with the peer."}},
    {590627,
     {"RSSSPIStatus00090323", "There is no LSA mode context associated with this context."}},
    {590684,
     {"RSSSPIStatus0009035C",
      "A signature operation must be performed before the user can authenticate."}},
    {590688, {"RSSSPIStatus00090360", "The recipient rejected the renegotiation request."}},
    {-2146893056,
     {"RSSSPIStatus80090300", "Not enough memory is available to complete this request"}},
    {-2146893055, {"RSSSPIStatus80090301", "The handle specified is invalid"}},
    {-2146893054, {"RSSSPIStatus80090302", "The function requested is not supported"}},
    {-2146893053, {"RSSSPIStatus80090303", "The specified target is unknown or unreachable"}},
    {-2146893052, {"RSSSPIStatus80090304", "The Local Security Authority cannot be contacted"}},
    {-2146893051, {"RSSSPIStatus80090305", "The requested security package does not exist"}},
    {-2146893050,
     {"RSSSPIStatus80090306", "The caller is not the owner of the desired credentials"}},
    {-2146893049,
     {"RSSSPIStatus80090307",
      "The security package failed to initialize, and cannot be installed"}},
    {-2146893048, {"RSSSPIStatus80090308", "The token supplied to the function is invalid"}},
    {-2146893047,
     {"RSSSPIStatus80090309",
      "The security package is not able to marshall the logon buffer, so the logon attempt has "
      "failed"}},
    {-2146893046,
     {"RSSSPIStatus8009030A",
      "The per-message Quality of Protection is not supported by the security package"}},
    {-2146893045,
     {"RSSSPIStatus8009030B", "The security context does not allow impersonation of the client"}},
    {-2146893044, {"RSSSPIStatus8009030C", "The logon attempt failed"}},
    {-2146893043,
     {"RSSSPIStatus8009030D", "The credentials supplied to the package were not recognized"}},
    {-2146893042, {"RSSSPIStatus8009030E", "No credentials are available in the security package"}},
    {-2146893041,
     {"RSSSPIStatus8009030F",
      "The message or signature supplied for verification has been altered"}},
    {-2146893040,
     {"RSSSPIStatus80090310", "The message supplied for verification is out of sequence"}},
    {-2146893039, {"RSSSPIStatus80090311", "No authority could be contacted for authentication."}},
    {-2146893034, {"RSSSPIStatus80090316", "The requested security package does not exist"}},
    {-2146893033, {"RSSSPIStatus80090317", "The context has expired and can no longer be used."}},
    {-2146893032,
     {"RSSSPIStatus80090318",
      "The supplied message is incomplete.  The signature was not verified."}},
    {-2146893024,
     {"RSSSPIStatus80090320",
      "The credentials supplied were not complete, and could not be verified. The context could "
      "not be initialized."}},
    {-2146893023, {"RSSSPIStatus80090321", "The buffers supplied to a function was too small."}},
    {-2146893022, {"RSSSPIStatus80090322", "The target principal name is incorrect."}},
    {-2146893020,
     {"RSSSPIStatus80090324", "The clocks on the client and server machines are skewed."}},
    {-2146893019,
     {"RSSSPIStatus80090325", "The certificate chain was issued by an untrusted authority."}},
    {-2146893018,
     {"RSSSPIStatus80090326", "The message received was unexpected or badly formatted."}},
    {-2146893017,
     {"RSSSPIStatus80090327", "An unknown error occurred while processing the certificate."}},
    {-2146893016, {"RSSSPIStatus80090328", "The received certificate has expired."}},
    {-2146893015, {"RSSSPIStatus80090329", "The specified data could not be encrypted."}},
    {-2146893008, {"RSSSPIStatus80090330", "The specified data could not be decrypted."}},
    {-2146893007,
     {"RSSSPIStatus80090331",
      "The client and server cannot communicate, because they do not possess a common algorithm."}},
    {-2146893006,
     {"RSSSPIStatus80090332",
      "The security context could not be established due to a failure in the requested quality of "
      "service (e.g. mutual authentication or delegation)."}},
    {-2146893005,
     {"RSSSPIStatus80090333",
      "A security context was deleted before the context was completed. This is considered a logon "
      "failure."}},
    {-2146893004,
     {"RSSSPIStatus80090334",
      "The client is trying to negotiate a context and the server requires user-to-user but didn't "
      "send a TGT reply."}},
    {-2146893003,
     {"RSSSPIStatus80090335",
      "Unable to accomplish the requested task because the local machine does not have any IP "
      "addresses."}},
    {-2146893002,
     {"RSSSPIStatus80090336",
      "The supplied credential handle does not match the credential associated with the security "
      "context."}},
    {-2146893001,
     {"RSSSPIStatus80090337",
      "The crypto system or checksum function is invalid because a required function is "
      "unavailable."}},
    {-2146893000,
     {"RSSSPIStatus80090338", "The number of maximum ticket referrals has been exceeded."}},
    {-2146892999,
     {"RSSSPIStatus80090339",
      "The local machine must be a Kerberos KDC (domain controller) and it is not."}},
    {-2146892998,
     {"RSSSPIStatus8009033A",
      "The other end of the security negotiation is requires strong crypto but it is not supported "
      "on the local machine."}},
    {-2146892997,
     {"RSSSPIStatus8009033B", "The KDC reply contained more than one principal name."}},
    {-2146892996,
     {"RSSSPIStatus8009033C",
      "Expected to find PA data for a hint of what etype to use, but it was not found."}},
    {-2146892995,
     {"RSSSPIStatus8009033D",
      "The client certificate does not contain a valid UPN, or does not match the client name in "
      "the logon request. Please contact your administrator."}},
    {-2146892994, {"RSSSPIStatus8009033E", "Smartcard logon is required and was not used."}},
    {-2146892993, {"RSSSPIStatus8009033F", "A system shutdown is in progress."}},
    {-2146892992, {"RSSSPIStatus80090340", "An invalid request was sent to the KDC."}},
    {-2146892991,
     {"RSSSPIStatus80090341",
      "The KDC was unable to generate a referral for the service requested."}},
    {-2146892990,
     {"RSSSPIStatus80090342", "The encryption type requested is not supported by the KDC."}},
    {-2146892989,
     {"RSSSPIStatus80090343",
      "An unsupported preauthentication mechanism was presented to the Kerberos package."}},
    {-2146892987,
     {"RSSSPIStatus80090345",
      "The requested operation cannot be completed. The computer must be trusted for delegation "
      "and the current user account must be configured to allow delegation."}},
    {-2146892986,
     {"RSSSPIStatus80090346", "Client's supplied SSPI channel bindings were incorrect."}},
    {-2146892985,
     {"RSSSPIStatus80090347", "The received certificate was mapped to multiple accounts."}},
    {-2146892984, {"RSSSPIStatus80090348", "SEC_E_NO_KERB_KEY"}},
    {-2146892983,
     {"RSSSPIStatus80090349", "The certificate is not valid for the requested usage."}},
    {-2146892976,
     {"RSSSPIStatus80090350",
      "The system detected a possible attempt to compromise security. Please ensure that you can "
      "contact the server that authenticated you."}},
    {-2146892975,
     {"RSSSPIStatus80090351",
      "The smartcard certificate used for authentication has been revoked. Please contact your "
      "system administrator. There may be additional information in the event log."}},
    {-2146892974,
     {"RSSSPIStatus80090352",
      "An untrusted certificate authority was detected While processing the smartcard certificate "
      "used for authentication. Please contact your system administrator."}},
    {-2146892973,
     {"RSSSPIStatus80090353",
      "The revocation status of the smartcard certificate used for authentication could not be "
      "determined. Please contact your system administrator."}},
    {-2146892972,
     {"RSSSPIStatus80090354",
      "The smartcard certificate used for authentication was not trusted. Please contact your "
      "system administrator."}},
    {-2146892971,
     {"RSSSPIStatus80090355",
      "The smartcard certificate used for authentication has expired. Please contact your system "
      "administrator."}},
    {-2146892970,
     {"RSSSPIStatus80090356",
      "The Kerberos subsystem encountered an error. A service for user protocol request was made "
      "against a domain controller which does not support service for user."}},
    {-2146892969,
     {"RSSSPIStatus80090357",
      "An attempt was made by this server to make a Kerberos constrained delegation request for a "
      "target outside of the server's realm. This is not supported, and indicates a "
      "misconfiguration on this server's allowed to delegate to list. Please contact your "
      "administrator."}},
    {-2146892968,
     {"RSSSPIStatus80090358",
      "The revocation status of the domain controller certificate used for smartcard "
      "authentication could not be determined. There is additional information in the system event "
      "log. Please contact your system administrator."}},
    {-2146892967,
     {"RSSSPIStatus80090359",
      "An untrusted certificate authority was detected while processing the domain controller "
      "certificate used for authentication. There is additional information in the system event "
      "log. Please contact your system administrator."}},
    {-2146892966,
     {"RSSSPIStatus8009035A",
      "The domain controller certificate used for smartcard logon has expired. Please contact your "
      "system administrator with the contents of your system event log."}},
    {-2146892965,
     {"RSSSPIStatus8009035B",
      "The domain controller certificate used for smartcard logon has been revoked. Please contact "
      "your system administrator with the contents of your system event log."}},
    {-2146892963,
     {"RSSSPIStatus8009035D", "One or more of the parameters passed to the function was invalid."}},
    {-2146892962,
     {"RSSSPIStatus8009035E",
      "Client policy does not allow credential delegation to target server."}},
    {-2146892961,
     {"RSSSPIStatus8009035F",
      "Client policy does not allow credential delegation to target server with NLTM only "
      "authentication."}},
    {-2146892959, {"RSSSPIStatus80090361", "The required security context does not exist."}},
    {-2146892958,
     {"RSSSPIStatus80090362",
      "The PKU2U protocol encountered an error while attempting to utilize the associated "
      "certificates."}},
    {-2146892957,
     {"RSSSPIStatus80090363", "The identity of the server computer could not be verified."}},
};

}  // namespace

// Compares the whole code, with no masking of severity or facility bits, so a caller must pass the
// value unchanged as a signed number. Success and information codes are answered in the same way
// as errors: 0 finds the first row and 590625 finds the text about renegotiating the context.
// Getting a specific text back therefore does not mean that a call failed; the caller has to judge
// that from the code itself. The result is a string of its own, which stays valid independently of
// the table.
std::string GetErrorMessageByNo(std::int32_t status) {
  // A linear search that stops at the first equal code. For -2146893054 it passes the rows for 0,
  // the positive codes and the first two errors, then returns "The function requested is not
  // supported". The rows are grouped and rising within each group, but the search does not depend
  // on that, so a new row may go anywhere. If a code were entered twice, the later row would never
  // be reached. Rows are taken by reference, so none is copied while searching.
  for (const TStatusText& row : GStatusTexts)
    if (row.Status == status) return LoadResString(row.Text);
  // Reached when the loop has compared the code with the whole table. The table has gaps even
  // inside its own range: 0x80090312, which is -2146893038, falls between the rows for 80090311
  // and 80090316 and ends here, although 0x00090312 without the top bit has a text. The general
  // text does not contain the number, so a caller that wants an unlisted code to be traceable must
  // put the number into its message itself, as the RSSSPIErrorMessage format allows with its
  // decimal and hexadecimal places.
  return LoadResString(RSSSPIUnknownError);
}

}  // namespace Praxo::PxResourceStringsSSPI
