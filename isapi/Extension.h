// The web-server extension interface: what the host hands the extension for a request and what the
// extension exports. Plain C so that host and extension share no C++ ABI.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BOOL;
typedef uint32_t DWORD;
typedef void* HCONN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Version the extension reports: major in the high word, minor in the low word.
#define HSE_VERSION_MAJOR 2
#define HSE_VERSION_MINOR 0
#define HSE_MAKE_VERSION(major, minor) ((DWORD)(((major) << 16) | (minor)))
#define HSE_MAX_EXT_DLL_NAME_LEN 256

// Results of HttpExtensionProc.
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

// Requests of ServerSupportFunction that the host implements.
#define HSE_REQ_SEND_RESPONSE_HEADER 3        // data: status line text (e.g. "200 OK"); data_type: header lines
#define HSE_REQ_DONE_WITH_SESSION 4
#define HSE_REQ_SEND_RESPONSE_HEADER_EX 1016  // buffer: HSE_SEND_HEADER_EX_INFO*

// Flags of WriteClient.
#define HSE_IO_SYNC 0x00000001

// Unload advice of TerminateExtension.
#define HSE_TERM_ADVISORY_UNLOAD 0x00000001
#define HSE_TERM_MUST_UNLOAD 0x00000002

typedef struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

// Response head: status text such as "200 OK" and header lines, each ended by CR LF, the whole block
// ended by one more CR LF.
typedef struct HSE_SEND_HEADER_EX_INFO {
  const char* pszStatus;
  const char* pszHeader;
  DWORD cchStatus;
  DWORD cchHeader;
  BOOL fKeepConn;
} HSE_SEND_HEADER_EX_INFO;

typedef struct EXTENSION_CONTROL_BLOCK EXTENSION_CONTROL_BLOCK;

struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;              // sizeof(EXTENSION_CONTROL_BLOCK)
  DWORD dwVersion;           // interface version of the host
  HCONN ConnID;              // the host's handle of this request; passed back in every callback
  DWORD dwHttpStatusCode;    // status of the response, set by the extension
  char lpszLogData[80];      // extension's note for the access log, NUL-terminated
  const char* lpszMethod;    // REQUEST_METHOD
  const char* lpszQueryString;
  const char* lpszPathInfo;  // PATH_INFO: the path below the extension's mount path
  const char* lpszPathTranslated;
  DWORD cbTotalBytes;        // CONTENT_LENGTH of the request body
  DWORD cbAvailable;         // bytes of the body already in lpbData
  unsigned char* lpbData;    // first chunk of the body; the rest comes through ReadClient
  const char* lpszContentType;

  // Copies the server variable named lpszVariableName into lpvBuffer. *lpdwSize holds the buffer
  // size and receives the length written including the NUL; when the buffer is too small the call
  // fails with *lpdwSize set to the size needed. Unknown variables fail with *lpdwSize set to 0.
  BOOL (*GetServerVariable)(HCONN hConn, const char* lpszVariableName, void* lpvBuffer, DWORD* lpdwSize);
  // Sends *lpdwBytes bytes of the response body; *lpdwBytes receives the count sent.
  BOOL (*WriteClient)(HCONN ConnID, const void* Buffer, DWORD* lpdwBytes, DWORD dwReserved);
  // Reads up to *lpdwSize further bytes of the request body; *lpdwSize receives the count read,
  // 0 at the end of the body.
  BOOL (*ReadClient)(HCONN ConnID, void* lpvBuffer, DWORD* lpdwSize);
  // HSE_REQ_SEND_RESPONSE_HEADER_EX and the other HSE_REQ_ requests above.
  BOOL (*ServerSupportFunction)(HCONN hConn, DWORD dwHSERequest, void* lpvBuffer, DWORD* lpdwSize,
                                DWORD* lpdwDataType);
};

// The extension's exports.
typedef BOOL (*PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* pVer);
typedef DWORD (*PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* pECB);
typedef BOOL (*PFN_TERMINATEEXTENSION)(DWORD dwFlags);

// An optional export: the extension's own lines for the host's metrics page, in the Prometheus text
// format (HELP, TYPE and sample lines, each ended by LF), which the host appends to its own. *lpdwSize
// holds the buffer's size; on success the text is copied without a NUL and *lpdwSize receives its
// length. When the buffer is too small (lpszBuffer may then be null) nothing is copied, the call
// fails and *lpdwSize receives the size needed, which may have grown by the next call. A host that
// finds no such export adds no lines.
#define HSE_METRICS_EXPORT_NAME "GetExtensionMetrics"
typedef BOOL (*PFN_GETEXTENSIONMETRICS)(char* lpszBuffer, DWORD* lpdwSize);

// An optional export: whether the extension's start-up succeeded, for the host's health check.
// fStarted is TRUE when the extension serves, FALSE when its start-up failed; then szMessage holds
// the failure's message, NUL-terminated (cut to fit), else the empty string. A host that finds no
// such export takes the extension as started. Kept apart from the metrics export so that a health
// check reads a fact, not text it would have to parse.
#define HSE_STATUS_EXPORT_NAME "GetExtensionStatus"
#define HSE_MAX_STATUS_MESSAGE_LEN 1024
typedef struct HSE_EXTENSION_STATUS {
  BOOL fStarted;
  char szMessage[HSE_MAX_STATUS_MESSAGE_LEN];
} HSE_EXTENSION_STATUS;
typedef BOOL (*PFN_GETEXTENSIONSTATUS)(HSE_EXTENSION_STATUS* pStatus);

// An optional export: whether HttpExtensionProc answers a request of this method for this path
// below the extension's own (its PATH_INFO, "/JS/page.js") from what it holds in memory, without
// waiting on anything outside the process. A host may then call it on the thread that read the
// request and spare the hand-off to a thread that may wait. A host that finds no such export, or
// gets FALSE, hands the request off as always.
#define HSE_ANSWERS_AT_ONCE_EXPORT_NAME "AnswersAtOnce"
typedef BOOL (*PFN_ANSWERSATONCE)(const char* lpszMethod, const char* lpszPathInfo);

#ifdef __cplusplus
}
#endif
