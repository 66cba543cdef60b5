#pragma once
// A take pipeline without a backend behind its extras: the live preview's clean-up is unavailable and
// the warm-ups do nothing. Fakes derive from it and give the runs they are about.

#include "ScrivetMac/Controller/TakeServices.hpp"

namespace scrivet::testsupport {

class QuietTakePipeline : public TakePipeline {
public:
    PreviewCleanupResult previewCleanup(const std::string&, const DictionarySnapshot&, FormattingMode,
                                        const std::optional<DestinationContext>&, const std::string&,
                                        const std::optional<std::string>&, const std::optional<std::string>&, double,
                                        CancelToken) override {
        return PreviewCleanupResult::unavailable();
    }
    void prewarmConnection() override {}
    void prewarmAuth() override {}
    void warmUp(TranscriptionEngine, CancelToken) override {}
    void warmEdgeCleanupOnce(const std::shared_ptr<TokenProvider>&, CancelToken) override {}
};

} // namespace scrivet::testsupport
