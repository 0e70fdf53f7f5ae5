/*
 * Resolves a re-fetch's --source word to a ladder rung and that rung's search URL, returning the
 * index, the canonical slug and the URL together. A word that does not parse becomes an error that
 * quotes its lower-cased form.
 */
#include "sources/refetch_page.hpp"

#include "bridge/text.hpp"
#include "sources/ladder.hpp"
#include "util/text.hpp"

namespace kestrel::sources {

util::Result<bridge::ResolvedSource> refetch_page(const std::string& source, const std::string& mpn) {
    const std::string lowered = util::to_lower(source);
    util::Result<size_t> index = parse_source_slug(lowered);
    if (!index) {
        return util::Error("unknown source slug " + bridge::quoted(lowered));
    }
    util::Result<std::string> url = source_search_url(*index, mpn);
    if (!url) {
        return std::move(url).error();
    }
    return bridge::ResolvedSource{*index, std::string(ladder()[*index].slug), *url};
}

}  // namespace kestrel::sources
