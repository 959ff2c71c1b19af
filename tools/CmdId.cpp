// korvidctl id: this installation's key ID, as colleagues and the office's
// roster write it; the key is made first when there is none yet.
#ifdef KORVIDCTL_WITH_NET
#include "Commands.h"

#include "net/TlsLink.h"

#include <cstdio>

namespace {

int RunId(const CommandArgs& args)
{
    if (!args.empty())
        return UsageError("id", "引数は要りません");
    std::string error;
    const auto id = CTlsLink(InDataFolder("")).Id(&error);
    if (!id) {
        std::fprintf(stderr, "korvidctl id: %s\n", error.c_str());
        return kExitFailed;
    }
    std::printf("%s\n", id->Text().c_str());
    return 0;
}

const KorvidctlCommand kId("id", "", "この PC の鍵の ID（同僚や名簿と照らし合わせる印）を表示する", RunId);

} // namespace
#endif
