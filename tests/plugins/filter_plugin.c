/* A URL-filter plug-in for the tests: refuses files that contain "REJECT", tells the size it
 * was given in its message, and writes what happened to the file named by its parameter. */
#include <stdio.h>
#include <string.h>

static char g_log[1024];
static int g_context_tag = 42;

static void append_log(const char* line) {
    if (!g_log[0]) return;
    FILE* f = fopen(g_log, "a");
    if (!f) return;
    fputs(line, f);
    fputc('\n', f);
    fclose(f);
}

int Initialize(const char* param, int reserved, void** context) {
    (void)reserved;
    snprintf(g_log, sizeof g_log, "%s", param ? param : "");
    *context = &g_context_tag;
    append_log("init");
    return 0;
}

int AllowFile(const void* data, int size, const char* content_type, void* context,
              char* message) {
    char text[300];
    int reject = 0;
    if (context != &g_context_tag) {
        snprintf(text, sizeof text, "bad context");
    } else {
        const char* bytes = (const char*)data;
        for (int i = 0; size >= 6 && i <= size - 6; ++i)
            if (memcmp(bytes + i, "REJECT", 6) == 0) {
                reject = 1;
                break;
            }
        snprintf(text, sizeof text, "%s %d bytes of %s", reject ? "refused" : "allowed", size,
                 content_type);
    }
    size_t n = strlen(text);
    message[0] = (char)n;
    memcpy(message + 1, text, n);
    message[n + 1] = 0;
    append_log(text);
    return reject;
}

#ifndef NO_SHUTDOWN
void Shutdown(void) { append_log("shutdown"); }
#endif
