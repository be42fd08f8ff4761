/* Loads the built extension the way any web server may and ends the process in each way a server
 * ends: unloaded first, or exiting with the library still loaded (after TerminateExtension, without
 * it, and while a request is still being handled on another thread), or unloaded while the threads
 * that served it live on and end only afterwards. Plain C, so that no C++ runtime of ours takes part
 * in the process's end.
 *
 *   ExtensionEndings LIBRARY            runs every ending in a child process and checks each
 *   ExtensionEndings LIBRARY ENDING     one ending; main returns 0 unless a check fails
 *
 * The driver points the extension's Cache folder and error file into a fresh folder; a child's exit
 * status must be 0 (a sanitizer report or an abort makes it something else), the Cache folder must
 * be gone afterwards and the error file never written. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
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
  const char* method;
  char cookie[512];      /* HTTP_COOKIE, empty for none */
  const char* formBody;  /* a urlencoded POST body, or NULL */
  char contentLength[24];
  char status[64];
  char setCookies[512]; /* "name=value; ..." of the response's Set-Cookie fields */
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
  if (strcmp(name, "REQUEST_METHOD") == 0) value = request->method;
  if (strcmp(name, "HTTP_COOKIE") == 0 && request->cookie[0] != '\0') value = request->cookie;
  if (strcmp(name, "CONTENT_TYPE") == 0 && request->formBody != NULL) value = "application/x-www-form-urlencoded";
  if (strcmp(name, "CONTENT_LENGTH") == 0 && request->formBody != NULL) value = request->contentLength;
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
  /* Each "Set-Cookie: name=value; attributes" line gives "name=value" for the next request. */
  const char* header = info->pszHeader;
  const char* end = header + info->cchHeader;
  while (header < end) {
    const char* lineEnd = memchr(header, '\n', (size_t)(end - header));
    if (lineEnd == NULL) lineEnd = end;
    static const char kField[] = "Set-Cookie: ";
    if ((size_t)(lineEnd - header) > sizeof kField - 1 && strncasecmp(header, kField, sizeof kField - 1) == 0) {
      const char* pair = header + sizeof kField - 1;
      size_t pairLength = strcspn(pair, ";\r\n");
      if (pair + pairLength > lineEnd) pairLength = (size_t)(lineEnd - pair);
      size_t used = strlen(request->setCookies);
      if (used + pairLength + 3 < sizeof request->setCookies) {
        if (used > 0) {
          memcpy(request->setCookies + used, "; ", 2);
          used += 2;
        }
        memcpy(request->setCookies + used, pair, pairLength);
        request->setCookies[used + pairLength] = '\0';
      }
    }
    header = lineEnd + 1;
  }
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
  request->method = "GET";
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

/* Makes the request a POST of the form body. */
static void postForm(struct Request* request, const char* body) {
  request->method = "POST";
  request->ecb.lpszMethod = "POST";
  request->ecb.lpszContentType = "application/x-www-form-urlencoded";
  request->formBody = body;
  request->ecb.lpbData = (unsigned char*)body;
  request->ecb.cbTotalBytes = request->ecb.cbAvailable = (DWORD)strlen(body);
  snprintf(request->contentLength, sizeof request->contentLength, "%zu", strlen(body));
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

/* A SOAP peer on a free loopback port that answers every call with a reply that is not XML, so that
 * each press runs the whole reply parser and fails in it. */
struct Peer {
  int listenFd;
  int port;
  int calls; /* answered so far; guarded by lock */
  pthread_mutex_t lock;
};

static void* runPeer(void* argument) {
  struct Peer* peer = argument;
  static const char kReply[] =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 7\r\nConnection: close\r\n\r\nnot xml";
  for (;;) {
    const int fd = accept(peer->listenFd, NULL, NULL);
    if (fd < 0) continue;
    /* The head, then as much body as it announces. */
    char bytes[16384];
    size_t got = 0;
    size_t wanted = 0;
    ssize_t n;
    while (got < sizeof bytes - 1 && (n = read(fd, bytes + got, sizeof bytes - 1 - got)) > 0) {
      got += (size_t)n;
      bytes[got] = '\0';
      const char* headEnd = strstr(bytes, "\r\n\r\n");
      if (headEnd == NULL) continue;
      if (wanted == 0) {
        const char* length = strcasestr(bytes, "\r\nContent-Length:");
        wanted = (size_t)(headEnd + 4 - bytes) + (length != NULL ? strtoul(length + 17, NULL, 10) : 0);
      }
      if (got >= wanted) break;
    }
    /* Counted before the reply goes out: once it is read, the press may end and be checked. */
    pthread_mutex_lock(&peer->lock);
    ++peer->calls;
    pthread_mutex_unlock(&peer->lock);
    (void)!write(fd, kReply, sizeof kReply - 1);
    close(fd);
  }
  return NULL;
}

static int startPeer(struct Peer* peer) {
  memset(peer, 0, sizeof *peer);
  pthread_mutex_init(&peer->lock, NULL);
  peer->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (peer->listenFd < 0 || bind(peer->listenFd, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(peer->listenFd, 16) != 0 || getsockname(peer->listenFd, (struct sockaddr*)&address, &length) != 0)
    return fail("the SOAP peer cannot listen");
  peer->port = ntohs(address.sin_port);
  pthread_t thread;
  if (pthread_create(&thread, NULL, runPeer, peer) != 0) return fail("pthread_create");
  pthread_detach(thread);
  return 0;
}

/* A thread that starts a session, presses GetValue (a SOAP call) and then stays alive until it is let
 * go, after the library has been unloaded. */
enum { kServingThreads = 4 };

struct Server {
  PFN_HTTPEXTENSIONPROC httpExtensionProc;
  sem_t* served;
  sem_t* letGo;
  int failed;
};

static void* runServer(void* argument) {
  struct Server* server = argument;
  struct Request start;
  prepare(&start, "/start");
  if (server->httpExtensionProc(&start.ecb) != HSE_STATUS_SUCCESS || strncmp(start.status, "200 ", 4) != 0 ||
      start.setCookies[0] == '\0')
    server->failed = 1;
  struct Request press;
  prepare(&press, "/EXEC");
  snprintf(press.cookie, sizeof press.cookie, "%s", start.setCookies);
  postForm(&press, "WebEdit1=&WebEdit2=&WebEdit3=&msButton=WebButton1&msPage=1");
  if (server->failed || server->httpExtensionProc(&press.ecb) != HSE_STATUS_SUCCESS ||
      strncmp(press.status, "200 ", 4) != 0)
    server->failed = 1;
  sem_post(server->served);
  while (sem_wait(server->letGo) != 0 && errno == EINTR) {
  }
  return NULL; /* the thread's exit runs only after the library is gone */
}

static int unloadWhileServersLive(const char* library) {
  struct Peer peer;
  if (startPeer(&peer) != 0) return 1;
  char serverHost[32];
  snprintf(serverHost, sizeof serverHost, "127.0.0.1:%d", peer.port);
  setenv("MULTISOAP_SERVER_HOST", serverHost, 1);
  struct Extension extension;
  if (load(&extension, library) != 0) return 1;

  sem_t served, letGo;
  sem_init(&served, 0, 0);
  sem_init(&letGo, 0, 0);
  struct Server servers[kServingThreads];
  pthread_t threads[kServingThreads];
  for (int i = 0; i < kServingThreads; ++i) {
    servers[i] = (struct Server){extension.httpExtensionProc, &served, &letGo, 0};
    if (pthread_create(&threads[i], NULL, runServer, &servers[i]) != 0) return fail("pthread_create");
  }
  for (int i = 0; i < kServingThreads; ++i) {
    while (sem_wait(&served) != 0 && errno == EINTR) {
    }
  }
  int failures = 0;
  for (int i = 0; i < kServingThreads; ++i) failures += servers[i].failed;
  if (failures != 0) return fail("a serving thread's start or press was not answered 200");
  pthread_mutex_lock(&peer.lock);
  const int calls = peer.calls;
  pthread_mutex_unlock(&peer.lock);
  if (calls != kServingThreads) return fail("not every press reached the SOAP peer");

  if (extension.terminateExtension(0) != TRUE) return fail("TerminateExtension");
  if (unload(&extension) != 0) return 1;
  for (int i = 0; i < kServingThreads; ++i) sem_post(&letGo);
  for (int i = 0; i < kServingThreads; ++i) pthread_join(threads[i], NULL);
  return 0;
}

static int runEnding(const char* library, const char* ending) {
  if (strcmp(ending, "dlclose-threads-alive") == 0) return unloadWhileServersLive(library);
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
                                         "reload", "dlclose-threads-alive"};
  int failures = 0;
  for (size_t i = 0; i < sizeof kEndings / sizeof kEndings[0]; ++i) failures += drive(self, argv[1], kEndings[i], folder);
  rmdir(folder);
  return failures == 0 ? 0 : 1;
}
