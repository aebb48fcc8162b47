#include "VerdoDriverCore/Doctor/Remedies.h"

namespace verdo {

Remedies Remedies::ofCommandLine() {
  return {
      .connect = "Connect this computer to the website.",
      .renewToken =
          "Issue a new one in the web service's Browser driver card, and put it in the place of "
          "the old one.",
      .address =
          "Give the address that the web service shows, as in --server https://verdo.example",
      .plainHttp = "Use https://, or pass --insecure on a network that you trust.",
      .caFile = "Name a readable PEM file with certificates in it.",
      .authority =
          "If it is your server's or your company's own, name its authority with --ca-cert FILE. "
          "If not, somebody may be listening in: do not go on.",
      .values = "Check the values of the options.",
      .proxy =
          "Correct https_proxy (or http_proxy, all_proxy, the desktop's proxy setting), or except "
          "the server with no_proxy.",
      .proxyPassword =
          "Write them into the proxy's URL: https_proxy=http://USER:PASSWORD@HOST:PORT",
      .proxyException =
          "Ask whoever runs the proxy to let the server through, or except the server with "
          "no_proxy.",
      .missingProxy =
          "Check how the server's name is written and that this computer is online. Where the "
          "network demands a proxy, set https_proxy.",
      .executorCommand = "Mend the quotes in --exec.",
      .executorProgram = "Name the program in it with --exec.",
      .executor =
          "Install ego-browser or verdo-browser, or name another executor with --exec; "
          "--extra-path DIR searches DIR too.",
      .executorAnswer =
          "Name the executor with --exec, with its arguments: \"verdo-browser nodejs\", say.",
      .provider = "Give the provider's base URL with --llm-base: http(s)://HOST[:PORT][/PATH]",
      .providerAway =
          "Check --llm-base, and that nothing stands between this computer and the provider.",
      .renewKey =
          "Make a new key at the provider's, and put it in place of this one (VERDO_LLM_API_KEY); "
          "check that --llm-base is its provider.",
  };
}

}  // namespace verdo
