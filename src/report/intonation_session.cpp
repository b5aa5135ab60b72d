#include "report/intonation_session.h"

#include <cstdio>

CIntonationLog& IntonationLog() {
    static CIntonationLog log;
    return log;
}

std::string EndIntonationSession(CIntonationCounter& counter, CIntonationLog& log) {
    std::string strMessage = log.EndSession(counter.Summary());
    counter.Reset();
    return strMessage;
}

void EndIntonationSessionAtExit() {
    const std::string strMessage = EndIntonationSession(theIntonation, IntonationLog());
    if (!strMessage.empty()) std::fprintf(stderr, "selvane: %s\n", strMessage.c_str());
}
