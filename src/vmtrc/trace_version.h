/* Version of the trace library. Test builds override it. Read by the
   resource compiler too, so plain C preprocessor only. */
#ifndef VMTRC_TRACE_VERSION_H
#define VMTRC_TRACE_VERSION_H

#ifndef VMTRC_VERSION_MAJOR
#define VMTRC_VERSION_MAJOR 11
#endif
#ifndef VMTRC_VERSION_MINOR
#define VMTRC_VERSION_MINOR 0
#endif
#ifndef VMTRC_VERSION_BUILD
#define VMTRC_VERSION_BUILD 2218
#endif

#define VMTRC_STRINGIZE2(x) #x
#define VMTRC_STRINGIZE(x) VMTRC_STRINGIZE2(x)
#define VMTRC_VERSION_TEXT                                                                             \
    VMTRC_STRINGIZE(VMTRC_VERSION_MAJOR) "." VMTRC_STRINGIZE(VMTRC_VERSION_MINOR) "." VMTRC_STRINGIZE( \
        VMTRC_VERSION_BUILD) ".0"

#endif
