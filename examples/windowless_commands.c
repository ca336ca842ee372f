/* windowless_commands: runs one command on several hosts at once from one
 * thread, without a window (RSH_OPTION_NOWAIT and RshPoll), as a service
 * would, and prints each host's lines prefixed with its name.
 *   windowless_commands host[,host...] user "command"
 *       (password for rexec in RSH_PASSWORD, or unset for rsh from a reserved port)
 * Exits with 0 when every host ran the command and it exited with 0. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vmrshv11.h"
#include "vmrsherr.h"

#define MAX_HOSTS 64

struct line {
    char text[1024];
    size_t length;
};

struct host {
    const char *name;
    HCLIENT client;
    int connected, output_ended, errors_ended, done, failed;
    struct line out, err;
};

/* Prints the complete lines of what arrived; a last line without its end
   waits for more, or goes out when the stream ends. */
static void take(const char *name, FILE *to, struct line *line, const char *data, int n, int ended)
{
    int k;
    for (k = 0; k < n; ++k) {
        if (data[k] != '\n' && line->length < sizeof(line->text))
            line->text[line->length++] = data[k];
        if (data[k] == '\n' || line->length == sizeof(line->text)) {
            fprintf(to, "%s: %.*s\n", name, (int)line->length, line->text);
            line->length = 0;
        }
    }
    if (ended && line->length > 0) {
        fprintf(to, "%s: %.*s\n", name, (int)line->length, line->text);
        line->length = 0;
    }
}

static void report(struct host *h, const char *what, DWORD error)
{
    char text[256];
    RshGetErrorStringA(error, text, sizeof(text));
    fprintf(stderr, "%s: %s: %s\n", h->name, what, text);
    h->failed = 1;
}

/* Reads one stream until it has nothing more for now (never waits). */
static int drain(struct host *h, INT (RSHAPI *read)(HCLIENT, LPVOID, INT), FILE *to, struct line *line)
{
    char buffer[4096];
    int n;
    while ((n = read(h->client, buffer, sizeof(buffer))) > 0)
        take(h->name, to, line, buffer, n, 0);
    if (n == 0) {
        take(h->name, to, line, buffer, 0, 1);
        return 1; /* ended */
    }
    if (RshGetLastError() == RSH_ERROR_ID(vmErrorOperationWouldBlock))
        return 0;
    report(h, "read failed", RshGetLastError());
    return 1;
}

static void finish(struct host *h)
{
    INT status = 0;
    if (!h->failed) {
        if (RshGetExitStatus(h->client, &status) != 0) {
            report(h, "no exit status", RshGetLastError());
        } else if (status != 0) {
            fprintf(stderr, "%s: exit %d\n", h->name, status);
            h->failed = 1;
        }
    }
    RshDisconnect(h->client);
    h->done = 1;
}

int main(int argc, char **argv)
{
    struct host hosts[MAX_HOSTS];
    RSH_POLLITEM items[MAX_HOSTS];
    struct host *owners[MAX_HOSTS];
    const char *password = getenv("RSH_PASSWORD"); /* NULL: rsh instead of rexec */
    const DWORD options = RSH_OPTION_NOWAIT | RSH_OPTION_STDERR | RSH_OPTION_EXITSTATUS;
    char *list, *name;
    int count = 0, running, i, n, failures = 0;

    if (argc != 4) {
        fprintf(stderr, "usage: windowless_commands host[,host...] user command\n");
        return 2;
    }
    if (!RshInitializeA(NULL, 0))
        return 255;

    /* Every session starts at once: the calls return while they connect. */
    memset(hosts, 0, sizeof(hosts));
    list = argv[1];
    for (name = strtok(list, ","); name != NULL && count < MAX_HOSTS; name = strtok(NULL, ",")) {
        struct host *h = &hosts[count++];
        h->name = name;
        h->client = RshAsyncExecuteA(name, 0, 20, options, argv[2], password, argv[3], NULL, 0);
        if (h->client == INVALID_CLIENT) {
            report(h, "connect failed", RshGetLastError());
            h->done = 1;
        }
    }

    /* One loop for all of them: ask each session for what it waits for. */
    for (;;) {
        running = 0;
        for (i = 0; i < count; ++i) {
            struct host *h = &hosts[i];
            if (h->done)
                continue;
            items[running].hClient = h->client;
            items[running].dwEvents = RSH_EVENT_CONNECT;
            if (h->connected) {
                items[running].dwEvents = 0;
                if (!h->output_ended)
                    items[running].dwEvents |= RSH_EVENT_READ | RSH_EVENT_DISCONNECT;
                if (!h->errors_ended)
                    items[running].dwEvents |= RSH_EVENT_STDERR;
            }
            owners[running++] = h;
        }
        if (running == 0)
            break;
        n = RshPoll(items, running, 1000);
        if (n == RSH_ERROR) {
            fprintf(stderr, "poll failed: %lu\n", (unsigned long)(RshGetLastError() & 0xFFFF));
            break;
        }
        for (i = 0; i < running && n > 0; ++i) {
            struct host *h = owners[i];
            DWORD got = items[i].dwRevents;
            if (got & RSH_EVENT_CONNECT) {
                if (items[i].dwError != 0) {
                    report(h, "connect failed", items[i].dwError);
                    RshDisconnect(h->client);
                    h->done = 1;
                    continue;
                }
                h->connected = 1;
            }
            if ((got & (RSH_EVENT_READ | RSH_EVENT_DISCONNECT)) && !h->output_ended)
                h->output_ended = drain(h, RshRead, stdout, &h->out);
            if ((got & RSH_EVENT_STDERR) && !h->errors_ended)
                h->errors_ended = drain(h, RshReadStderr, stderr, &h->err);
            if (h->connected && h->output_ended && h->errors_ended)
                finish(h);
        }
    }

    for (i = 0; i < count; ++i)
        failures += hosts[i].failed;
    RshUninitialize();
    return failures == 0 ? 0 : 1;
}
