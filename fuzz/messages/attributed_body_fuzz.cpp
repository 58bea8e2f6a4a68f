// Feeds arbitrary bytes to the attributed-body decoder and, past its byte-scan gate, straight to
// the typedstream reader, so that both meet blobs the gate would have kept away.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/messages/attributed_body_decoder.h"
#include "core/messages/typedstream_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellumark;
    std::span<const std::uint8_t> blob(data, size);

    auto text = AttributedBodyDecoder::messageText(blob);
    if (text && text->find("\xEF\xBF\xBC") != std::string_view::npos)
        __builtin_trap(); // cleaning must leave no object replacement character behind

    auto root = TypedStreamReader::readRoot(blob, AttributedBodyDecoder::allowedClasses());
    if (!root && description(root.error()).empty())
        __builtin_trap(); // every refusal has a sentence

    // A tight step limit exercises the refusal paths with the same inputs.
    TypedStreamLimits tight;
    tight.maxDepth = 4;
    tight.maxSteps = 64;
    tight.maxTableEntries = 8;
    tight.maxSharedStrings = 8;
    ignoreResult(TypedStreamReader::readRoot(blob, AttributedBodyDecoder::allowedClasses(), tight));

    // Reached for their own checks and sanitizers; what they give is not examined here.
    AttributedBodyDecoder::classNames(blob);
    AttributedBodyDecoder::cleanMessageText(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
