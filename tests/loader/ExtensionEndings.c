/* Loads the built extension the way any web server may and ends the process in each way a server
 * ends: unloaded first, or exiting with the library still loaded (after TerminateExtension, without
 * it, and while a request is still being handled on another thread). Plain C, so that no C++
 * runtime of ours takes part in the process's end.
 *
 *   ExtensionEndings LIBRARY            runs every ending in a child process and checks each
 *   ExtensionEndings LIBRARY ENDING     one ending; main returns 0 unless a check fails
 *
 * The driver points the extension's Cache folder and error file into a fresh folder; a child's exit
 * status must be 0 (a sanitizer report or an abort makes it something else), the Cache folder must
 * be gone afterwards and the error file never written. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "isapi/Extension.h"

static const char* cacheFolder(void) { return getenv("MULTISOAP_CACHE_FOLDER"); }

static int exists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

static int fail(const char* what) {
  fprintf(stderr, "ExtensionEndings: %s\n", what);
  return 1;
}

/* One request's control block. */
struct Request {
  EXTENSION_CONTROL_BLOCK ecb;
  const char* pathInfo;
  char status[64];
  size_t bodyBytes;
  int stallFirstVariable; /* posts `entered`, then keeps the request inside for a while */
  sem_t entered;
  int resultFd; /* the status line goes here once the head is sent, or -1 */
};

static BOOL getServerVariable(HCONN connection, const char* name, void* buffer, DWORD* size) {
  struct Request* request = connection;
  static const char* const kNames[] = {"SCRIPT_NAME", "REQUEST_METHOD", "REMOTE_ADDR", "HTTPS",
                                       "HTTP_USER_AGENT", "SERVER_NAME", "SERVER_PORT", "QUERY_STRING"};
  static const char* const kValues[] = {
      "/multisoap", "GET", "127.0.0.1", "OFF",
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36",
      "127.0.0.1", "8080", ""};
  if (request->stallFirstVariable) {
    request->stallFirstVariable = 0;
    sem_post(&request->entered);
    const struct timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  const char* value = NULL;
  if (strcmp(name, "PATH_INFO") == 0) value = request->pathInfo;
  for (size_t i = 0; value == NULL && i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (strcmp(name, kNames[i]) == 0) value = kValues[i];
  }
  if (value == NULL) {
    *size = 0;
    return FALSE;
  }
  const DWORD needed = (DWORD)strlen(value) + 1;
  if (*size < needed) {
    *size = needed;
    return FALSE;
  }
  memcpy(buffer, value, needed);
  *size = needed;
  return TRUE;
}

static BOOL writeClient(HCONN connection, const void* data, DWORD* bytes, DWORD reserved) {
  struct Request* request = connection;
  (void)data;
  (void)reserved;
  request->bodyBytes += *bytes;
  return TRUE;
}

static BOOL readClient(HCONN connection, void* buffer, DWORD* size) {
  (void)connection;
  (void)buffer;
  *size = 0;
  return TRUE;
}

static BOOL serverSupportFunction(HCONN connection, DWORD kind, void* buffer, DWORD* size, DWORD* type) {
  struct Request* request = connection;
  (void)size;
  (void)type;
  if (kind != HSE_REQ_SEND_RESPONSE_HEADER_EX) return FALSE;
  const HSE_SEND_HEADER_EX_INFO* info = buffer;
  size_t length = info->cchStatus < sizeof request->status - 1 ? info->cchStatus : sizeof request->status - 1;
  memcpy(request->status, info->pszStatus, length);
  request->status[length] = '\0';
  if (request->resultFd >= 0) {
    /* Written at once: the process may be ending while this request is answered. */
    char line[80];
    int n = snprintf(line, sizeof line, "%s\n", request->status);
    if (write(request->resultFd, line, (size_t)n) != n) return FALSE;
  }
  return TRUE;
}

static void prepare(struct Request* request, const char* pathInfo) {
  memset(request, 0, sizeof *request);
  request->ecb.cbSize = sizeof request->ecb;
  request->ecb.dwVersion = HSE_MAKE_VERSION(HSE_VERSION_MAJOR, HSE_VERSION_MINOR);
  request->ecb.ConnID = request;
  request->ecb.lpszMethod = "GET";
  request->ecb.lpszQueryString = "";
  request->ecb.lpszPathInfo = pathInfo;
  request->ecb.lpszPathTranslated = "";
  request->ecb.lpszContentType = "";
  request->ecb.GetServerVariable = getServerVariable;
  request->ecb.WriteClient = writeClient;
  request->ecb.ReadClient = readClient;
  request->ecb.ServerSupportFunction = serverSupportFunction;
  request->pathInfo = pathInfo;
  request->resultFd = -1;
}

struct Extension {
  void* handle;
  PFN_GETEXTENSIONVERSION getExtensionVersion;
  PFN_HTTPEXTENSIONPROC httpExtensionProc;
  PFN_TERMINATEEXTENSION terminateExtension;
};

static int load(struct Extension* extension, const char* library) {
  extension->handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (extension->handle == NULL) return fail(dlerror());
  extension->getExtensionVersion = (PFN_GETEXTENSIONVERSION)dlsym(extension->handle, "GetExtensionVersion");
  extension->httpExtensionProc = (PFN_HTTPEXTENSIONPROC)dlsym(extension->handle, "HttpExtensionProc");
  extension->terminateExtension = (PFN_TERMINATEEXTENSION)dlsym(extension->handle, "TerminateExtension");
  if (!extension->getExtensionVersion || !extension->httpExtensionProc || !extension->terminateExtension)
    return fail("an entry point is missing");
  if (!exists(cacheFolder())) return fail("no Cache folder after loading");
  HSE_VERSION_INFO version;
  if (extension->getExtensionVersion(&version) != TRUE || version.dwExtensionVersion != 0x00020000u ||
      version.lpszExtensionDesc[0] != '\0')
    return fail("GetExtensionVersion");
  return 0;
}

/* A start request and the page script, each answered 200 with a body. */
static int serve(const struct Extension* extension) {
  static const char* const kPaths[] = {"/start", "/JS/multisoap.js"};
  for (size_t i = 0; i < sizeof kPaths / sizeof kPaths[0]; ++i) {
    struct Request request;
    prepare(&request, kPaths[i]);
    if (extension->httpExtensionProc(&request.ecb) != HSE_STATUS_SUCCESS) return fail("HttpExtensionProc");
    if (strncmp(request.status, "200 ", 4) != 0 || request.bodyBytes == 0) return fail(kPaths[i]);
  }
  return 0;
}

static int unload(struct Extension* extension) {
  if (dlclose(extension->handle) != 0) return fail(dlerror());
  if (exists(cacheFolder())) return fail("the Cache folder is still there after dlclose");
  return 0;
}

struct InFlight {
  struct Request request;
  PFN_HTTPEXTENSIONPROC httpExtensionProc;
};

static void* runInFlight(void* argument) {
  struct InFlight* flight = argument;
  flight->httpExtensionProc(&flight->request.ecb);
  return NULL;
}

static int runEnding(const char* library, const char* ending) {
  struct Extension extension;
  if (load(&extension, library) != 0) return 1;
  /* Every ending serves first, so that what requests leave behind for later ones is there when the
   * process ends. */
  if (serve(&extension) != 0) return 1;

  if (strcmp(ending, "dlclose") == 0) {
    if (extension.terminateExtension(0) != TRUE) return fail("TerminateExtension");
    return unload(&extension);
  }
  if (strcmp(ending, "exit-after-terminate") == 0) {
    return extension.terminateExtension(0) == TRUE ? 0 : fail("TerminateExtension");
  }
  if (strcmp(ending, "exit-loaded") == 0) return 0;
  if (strcmp(ending, "exit-during-request") == 0) {
    /* Static: the request runs on while main returns and the process's end begins. */
    static struct InFlight flight;
    prepare(&flight.request, "/start");
    flight.request.stallFirstVariable = 1;
    flight.request.resultFd = 3; /* the driver's pipe */
    flight.httpExtensionProc = extension.httpExtensionProc;
    sem_init(&flight.request.entered, 0, 0);
    pthread_t thread;
    if (pthread_create(&thread, NULL, runInFlight, &flight) != 0) return fail("pthread_create");
    pthread_detach(thread);
    while (sem_wait(&flight.request.entered) != 0 && errno == EINTR) {
    }
    return 0;
  }
  if (strcmp(ending, "reload") == 0) {
    if (unload(&extension) != 0) return 1;
    if (load(&extension, library) != 0 || serve(&extension) != 0) return 1;
    return unload(&extension);
  }
  return fail("unknown ending");
}

/* Runs one ending in a child and checks how it ended and what it left. */
static int drive(const char* self, const char* library, const char* ending, const char* folder) {
  int result[2];
  if (pipe(result) != 0) return fail("pipe");
  const pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    close(result[0]);
    if (result[1] != 3) {
      dup2(result[1], 3);
      close(result[1]);
    }
    execl(self, self, library, ending, (char*)NULL);
    _exit(127);
  }
  close(result[1]);
  char answer[128] = {0};
  size_t got = 0;
  ssize_t n;
  while (got < sizeof answer - 1 && (n = read(result[0], answer + got, sizeof answer - 1 - got)) > 0) got += (size_t)n;
  close(result[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return fail("waitpid");

  int failures = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "ExtensionEndings: %s: the process ended with %s %d\n", ending,
            WIFEXITED(status) ? "status" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    ++failures;
  }
  char cache[4096];
  snprintf(cache, sizeof cache, "%s/Cache", folder);
  if (exists(cache)) {
    fprintf(stderr, "ExtensionEndings: %s: the Cache folder outlived the process\n", ending);
    ++failures;
    char command[4200];
    snprintf(command, sizeof command, "rm -rf '%s'", cache);
    if (system(command) != 0) ++failures;
  }
  char errorFile[4096];
  snprintf(errorFile, sizeof errorFile, "%s/multisoap.err", folder);
  if (exists(errorFile)) {
    fprintf(stderr, "ExtensionEndings: %s: start-up wrote the error file\n", ending);
    ++failures;
    unlink(errorFile);
  }
  if (strcmp(ending, "exit-during-request") == 0 && strncmp(answer, "200 ", 4) != 0) {
    fprintf(stderr, "ExtensionEndings: %s: the request in flight was not answered 200 (\"%s\")\n", ending, answer);
    ++failures;
  }
  if (failures == 0) printf("ok: %s\n", ending);
  return failures;
}

int main(int argc, char** argv) {
  if (argc == 3) return runEnding(argv[1], argv[2]);
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY [ENDING]\n", argv[0]);
    return 2;
  }
  char folder[] = "/tmp/multisoap-endings-XXXXXX";
  if (mkdtemp(folder) == NULL) return fail("mkdtemp");
  char cache[sizeof folder + 16];
  char errorFile[sizeof folder + 16];
  snprintf(cache, sizeof cache, "%s/Cache", folder);
  snprintf(errorFile, sizeof errorFile, "%s/multisoap.err", folder);
  setenv("MULTISOAP_CACHE_FOLDER", cache, 1);
  setenv("MULTISOAP_ERROR_FILE", errorFile, 1);

  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return fail("readlink /proc/self/exe");
  self[length] = '\0';

  static const char* const kEndings[] = {"dlclose", "exit-after-terminate", "exit-loaded", "exit-during-request",
                                         "reload"};
  int failures = 0;
  for (size_t i = 0; i < sizeof kEndings / sizeof kEndings[0]; ++i) failures += drive(self, argv[1], kEndings[i], folder);
  rmdir(folder);
  return failures == 0 ? 0 : 1;
}
