/*
 * Answers terminal-type queries on a route tree. It checks the root's output terminal, then
 * searches the tree depth-first for a matching input terminal.
 */
#include "libuac/uac_audio_route_impl.h"

#include "libuac/uac_trace.h"

namespace uac {

namespace {

constexpr const char* UAC_SOURCE = "uac_device";

bool input_matches(const uac_route_node& node, uint16_t terminal_type)
{
    // A node counts only as an input terminal. Units and the output root are only searched through
    // their children.
    if (node.kind == uac_route_node::INPUT_TERMINAL &&
        uac_terminal_type_matches(terminal_type, node.input.wTerminalType)) {
        return true;
    }
    // The search returns at the first match found in any subtree.
    for (const auto& child : node.children) {
        if (input_matches(*child, terminal_type)) {
            return true;
        }
    }
    return false;
}

} // namespace

uac_audio_route_impl::uac_audio_route_impl(std::unique_ptr<uac_route_node> root, std::string chain)
    : m_root(std::move(root)),
      m_chain(std::move(chain))
{
    UAC_TRACE("construct uac_audio_route_impl %p", static_cast<void*>(this));
}

bool uac_audio_route_impl::has_terminal_type(uint16_t terminal_type) const
{
    // The root's output terminal is tested first; has_input_terminal_type alone never looks at it.
    if (uac_terminal_type_matches(terminal_type, m_root->output.wTerminalType)) {
        return true;
    }
    return has_input_terminal_type(terminal_type);
}

bool uac_audio_route_impl::has_input_terminal_type(uint16_t terminal_type) const
{
    return input_matches(*m_root, terminal_type);
}

} // namespace uac
