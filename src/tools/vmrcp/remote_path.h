// Which arguments of vmrcp name a remote file, as BSD rcp reads them:
// "host:path", "user@host:path" and "[v6addr]:path" are remote; a path with
// a drive ("C:\dir", "C:file"), a UNC path ("\\server\share\file") and any
// path with a separator before its first colon are local.
// Plain text in, fields out: no system calls.
#pragma once

#include <string>

struct Endpoint {
    bool remote = false;
    std::string user;  // empty: -l or the default
    std::string host;
    std::string path;  // for a remote endpoint "" means the home folder
};

Endpoint ParseEndpoint(const std::string& argument);

// A remote path that the remote shell expands into any number of files.
bool HasPattern(const std::string& path);

// The last component of a remote path ("/var/log/" -> "log").
std::string RemoteBaseName(const std::string& path);
