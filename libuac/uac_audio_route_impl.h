#pragma once
// One route tree: the output terminal at the root, the units and input terminals that feed it
// below, each node holding a copy of its element. Built by the parser, read-only afterwards.
#include "libuac/uac_device.h"
#include "libuac/uac_parser.h"

#include <memory>
#include <string>
#include <vector>

namespace uac {

struct uac_route_node {
    enum element_kind { UNIT, INPUT_TERMINAL, OUTPUT_TERMINAL };

    uac_route_node* parent = nullptr;
    std::vector<std::unique_ptr<uac_route_node>> children;
    element_kind kind = OUTPUT_TERMINAL;
    uac_unit unit;
    uac_input_terminal input;
    uac_output_terminal output;
};

class uac_audio_route_impl : public uac_audio_route {
public:
    // Takes the tree; chain is its text ("out 3 < unit 5 < in 1").
    uac_audio_route_impl(std::unique_ptr<uac_route_node> root, std::string chain);

    bool has_terminal_type(uint16_t terminal_type) const override;
    // True when an input terminal of the tree matches the type.
    bool has_input_terminal_type(uint16_t terminal_type) const;

    const uac_route_node& root() const { return *m_root; }
    const uac_output_terminal& output_terminal() const { return m_root->output; }
    const std::string& chain() const { return m_chain; }

private:
    std::unique_ptr<uac_route_node> m_root;
    std::string m_chain;
};

} // namespace uac
