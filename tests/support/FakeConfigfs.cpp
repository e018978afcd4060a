/*
 * Models a configfs gadget tree as a flat map from absolute path to node. Each node has a kind
 * (default group, user directory, attribute or link) and a value (attribute text or link target).
 * Sorted keys let ChildPaths and RemoveDir find a subtree with lower_bound on "path/". MakeDir
 * calls Populate, which chooses the attributes and default groups to create from the path's
 * position under the gadgets directory. WriteAttribute routes a gadget's UDC file to WriteUdc,
 * which applies the binding rules. Successful changes and some refused writes are appended to the
 * trace, all under one mutex.
 */
#include "support/FakeConfigfs.h"

#include <cerrno>
#include <sstream>

namespace TestSupport {

namespace {

// UDC names are valid only as children of this directory, which AddUdc fills.
constexpr const char* UDC_CLASS = "/sys/class/udc";

// clang-format off
const std::vector<std::string> GADGET_ATTRIBUTES = {
    "bcdUSB", "bDeviceClass", "bDeviceSubClass", "bDeviceProtocol", "bMaxPacketSize0",
    "idVendor", "idProduct", "bcdDevice", "UDC", "max_speed"};
// clang-format on
const std::vector<std::string> GADGET_GROUPS = {"configs", "functions", "strings", "os_desc"};
const std::vector<std::string> GADGET_STRINGS = {"manufacturer", "product", "serialnumber"};
const std::vector<std::string> CONFIG_ATTRIBUTES = {"bmAttributes", "MaxPower"};
const std::vector<std::string> HID_ATTRIBUTES = {"protocol",    "subclass", "report_length",
                                                 "report_desc", "dev",      "no_out_endpoint"};

// The path's components below the gadgets directory; empty when it is not below it.
std::vector<std::string> GadgetParts(const std::string& path)
{
    // The prefix includes the slash, so the gadgets directory itself gives no parts;
    // "<gadgets>/g1/configs/c.1" gives g1, configs and c.1.
    const std::string prefix = std::string(FakeConfigfs::GADGETS) + "/";
    std::vector<std::string> parts;
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return parts;
    }
    std::istringstream rest(path.substr(prefix.size()));
    std::string part;
    while (std::getline(rest, part, '/')) {
        parts.push_back(part);
    }
    return parts;
}

std::string Parent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a", while "/a" and a path with no slash give "/".
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string Trimmed(std::string text)
{
    // Only trailing line feeds and blanks are removed: "usb0 \n" becomes "usb0", and leading
    // blanks stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// "<label>.<number>" with a number above zero, as configfs takes configuration names.
bool IsConfigName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    // Uses the last dot: "a.b.2" and "c.1" pass, while "c.0", ".1", "c." and "c.1a" fail.
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) {
        return false;
    }
    return name.find_first_not_of("0123456789", dot + 1) == std::string::npos && std::stoul(name.substr(dot + 1)) > 0;
}

} // namespace

FakeConfigfs::FakeConfigfs() : m_Previous(UsbgConfigfs::Install(this))
{
    // These default groups give a gadget directory a parent to be made under, and none of them can
    // be removed.
    for (const char* path : {"/sys", "/sys/kernel", "/sys/kernel/config", GADGETS, "/sys/class", UDC_CLASS}) {
        m_Nodes[path] = {KIND_DEFAULT_GROUP, ""};
    }
    // Three function types are known from the start; AddFunctionType adds others or replaces
    // these.
    m_FunctionTypes["hid"] = HID_ATTRIBUTES;
    m_FunctionTypes["uvc"] = {"streaming_maxburst", "streaming_maxpacket", "streaming_interval", "function_name"};
    m_FunctionTypes["uac1"] = {"c_chmask", "c_srate", "c_ssize", "p_chmask", "p_srate", "p_ssize", "req_number"};
}

FakeConfigfs::~FakeConfigfs()
{
    UsbgConfigfs::Install(m_Previous);
}

void FakeConfigfs::AddUdc(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Added as a default group, so RemoveDir refuses it with -EPERM.
    m_Nodes[std::string(UDC_CLASS) + "/" + name] = {KIND_DEFAULT_GROUP, ""};
}

void FakeConfigfs::AddFunctionType(const std::string& type, const std::vector<std::string>& attributes)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Only directories made afterwards get the new attribute list; existing functions keep theirs.
    m_FunctionTypes[type] = attributes;
}

void FakeConfigfs::FailWrites(const std::string& pathSuffix, int error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // error is positive and is returned negated. Matching is by path suffix, so "/UDC" fails every
    // gadget's UDC write.
    m_FailWrites[pathSuffix] = error;
}

bool FakeConfigfs::Exists(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Nodes.count(path) != 0;
}

std::string FakeConfigfs::Read(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    // Unlike ReadAttribute, the value comes back trimmed, and "" stands both for an empty
    // attribute and for a missing or non-attribute node.
    return at == m_Nodes.end() || at->second.kind != KIND_ATTRIBUTE ? "" : Trimmed(at->second.value);
}

std::string FakeConfigfs::LinkTarget(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    return at == m_Nodes.end() || at->second.kind != KIND_LINK ? "" : at->second.value;
}

std::vector<std::string> FakeConfigfs::Children(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<std::string> names;
    for (const auto& child : ChildPaths(path)) {
        // Returns names only, of direct children only, in sorted key order.
        names.push_back(child.substr(path.size() + 1));
    }
    return names;
}

std::string FakeConfigfs::BoundUdc(const std::string& gadget) const
{
    return Read(std::string(GADGETS) + "/" + gadget + "/UDC");
}

std::vector<std::string> FakeConfigfs::Trace() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Trace;
}

void FakeConfigfs::ClearTrace()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Trace.clear();
}

int FakeConfigfs::MakeDir(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Checks run in this order: existing node, missing parent, parent not a directory, then
    // whatever Populate refuses.
    if (m_Nodes.count(path) != 0) {
        return -EEXIST;
    }
    auto parent = m_Nodes.find(Parent(path));
    if (parent == m_Nodes.end()) {
        return -ENOENT;
    }
    if (parent->second.kind == KIND_ATTRIBUTE || parent->second.kind == KIND_LINK) {
        return -ENOTDIR;
    }
    int error = 0;
    if (!Populate(path, error)) {
        return -error;
    }
    Record("mkdir " + path);
    return 0;
}

int FakeConfigfs::RemoveDir(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    if (at == m_Nodes.end()) {
        return -ENOENT;
    }
    if (at->second.kind == KIND_ATTRIBUTE || at->second.kind == KIND_LINK) {
        return -ENOTDIR;
    }
    // Default groups go only with their parent. RemoveDir on a gadget also removes its attributes
    // and empty default groups.
    if (at->second.kind == KIND_DEFAULT_GROUP) {
        return -EPERM;
    }
    // A user directory or link anywhere below, even inside a default group such as strings, blocks
    // removal with -ENOTEMPTY. A function still linked from a configuration gives -EBUSY.
    if (HasUserChildren(path)) {
        return -ENOTEMPTY;
    }
    if (IsLinkTarget(path)) {
        return -EBUSY;
    }
    const std::string prefix = path + "/";
    // Keys are sorted, so the whole subtree is the run of keys starting at "path/".
    for (auto it = m_Nodes.lower_bound(prefix);
         it != m_Nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        it = m_Nodes.erase(it);
    }
    m_Nodes.erase(path);
    Record("rmdir " + path);
    return 0;
}

int FakeConfigfs::ReadAttribute(const std::string& path, std::string& value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    if (at == m_Nodes.end()) {
        return -ENOENT;
    }
    if (at->second.kind != KIND_ATTRIBUTE) {
        return -EISDIR;
    }
    // Returns the raw text, trailing line feed included.
    value = at->second.value;
    return 0;
}

int FakeConfigfs::WriteAttribute(const std::string& path, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Injected failures are checked before existence, so they also hit paths that do not exist;
    // when several suffixes match, the first in key order wins.
    for (const auto& [suffix, error] : m_FailWrites) {
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            Record("write " + path + " " + Trimmed(value) + " -> error " + std::to_string(error));
            return -error;
        }
    }
    auto at = m_Nodes.find(path);
    if (at == m_Nodes.end()) {
        return -ENOENT;
    }
    if (at->second.kind != KIND_ATTRIBUTE) {
        return -EISDIR;
    }
    const std::vector<std::string> parts = GadgetParts(path);
    if (IsUvcReadOnly(parts)) {
        Record("write " + path + " " + Trimmed(value) + " -> error " + std::to_string(EACCES));
        return -EACCES;
    }
    // Two parts means the gadget's own UDC file, whose value changes only through WriteUdc's
    // binding rules.
    if (parts.size() == 2 && parts[1] == "UDC") {
        const int result = WriteUdc(parts[0], Trimmed(value));
        Record("write " + path + " " + Trimmed(value) + (result == 0 ? "" : " -> error " + std::to_string(-result)));
        return result;
    }
    // Other values are stored as written, with no check, and a report_desc is traced only as its
    // byte count.
    at->second.value = value;
    Record("write " + path + " " +
           (parts.back() == "report_desc" ? std::to_string(value.size()) + " bytes" : Trimmed(value)));
    return 0;
}

int FakeConfigfs::MakeLink(const std::string& target, const std::string& link)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const std::vector<std::string> linkParts = GadgetParts(link);
    const std::vector<std::string> targetParts = GadgetParts(target);
    // Links made inside a uvc function take a separate path.
    if (linkParts.size() > 4 && linkParts[1] == "functions" && linkParts[2].compare(0, 4, "uvc.") == 0) {
        return MakeUvcLink(std::string(GADGETS) + "/" + linkParts[0] + "/functions/" + linkParts[2], target, link);
    }
    // A plain link must be <gadget>/configs/<config>/<name> with an existing configuration, and
    // its target must be <same gadget>/functions/<function>, as in g1/configs/c.1/hid.usb0 ->
    // g1/functions/hid.usb0. A bound gadget refuses new links with -EBUSY.
    if (linkParts.size() != 4 || linkParts[1] != "configs" || m_Nodes.count(Parent(link)) == 0) {
        return -EPERM;
    }
    if (m_Nodes.count(target) == 0) {
        return -ENOENT;
    }
    if (targetParts.size() != 3 || targetParts[1] != "functions" || targetParts[0] != linkParts[0]) {
        return -EINVAL;
    }
    if (m_Nodes.count(link) != 0) {
        return -EEXIST;
    }
    if (!Trimmed(m_Nodes[std::string(GADGETS) + "/" + linkParts[0] + "/UDC"].value).empty()) {
        return -EBUSY;
    }
    m_Nodes[link] = {KIND_LINK, target};
    Record("link " + link + " -> " + target);
    return 0;
}

int FakeConfigfs::RemoveLink(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(path);
    if (at == m_Nodes.end()) {
        return -ENOENT;
    }
    if (at->second.kind != KIND_LINK) {
        // An attribute gives -EPERM and a directory gives -EISDIR.
        return at->second.kind == KIND_ATTRIBUTE ? -EPERM : -EISDIR;
    }
    m_Nodes.erase(at);
    Record("unlink " + path);
    return 0;
}

int FakeConfigfs::List(const std::string& dir, std::vector<Entry_t>& entries)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto at = m_Nodes.find(dir);
    if (at == m_Nodes.end()) {
        return -ENOENT;
    }
    if (at->second.kind == KIND_ATTRIBUTE || at->second.kind == KIND_LINK) {
        return -ENOTDIR;
    }
    std::vector<Entry_t> found;
    for (const auto& child : ChildPaths(dir)) {
        const Kind_e kind = m_Nodes.at(child).kind;
        // Default groups and user directories are both listed as directories.
        const EntryKind_e entryKind = kind == KIND_LINK        ? ENTRY_LINK
                                      : kind == KIND_ATTRIBUTE ? ENTRY_ATTRIBUTE
                                                               : ENTRY_DIRECTORY;
        found.push_back({child.substr(dir.size() + 1), entryKind});
    }
    // entries is replaced only on success and left as it was on error.
    entries = std::move(found);
    return 0;
}

void FakeConfigfs::AddDefault(const std::string& path, Kind_e kind)
{
    // Attributes start as a lone line feed, so Read gives "" and a fresh UDC counts as unbound.
    m_Nodes[path] = {kind, kind == KIND_ATTRIBUTE ? "\n" : ""};
}

bool FakeConfigfs::Populate(const std::string& path, int& error)
{
    const std::vector<std::string> parts = GadgetParts(path);
    std::vector<std::string> attributes;
    std::vector<std::string> groups;
    // EPERM is the answer for any path shape not listed below, such as a directory inside a
    // configuration's language directory or a path outside the gadgets directory.
    error = EPERM;
    if (parts.size() == 1) {
        attributes = GADGET_ATTRIBUTES;
        groups = GADGET_GROUPS;
    } else if (parts.size() == 3 && parts[1] == "strings") {
        attributes = GADGET_STRINGS;
    } else if (parts.size() == 3 && parts[1] == "configs") {
        if (!IsConfigName(parts[2])) {
            error = EINVAL;
            return false;
        }
        attributes = CONFIG_ATTRIBUTES;
        groups = {"strings"};
    } else if (parts.size() == 5 && parts[1] == "configs" && parts[3] == "strings") {
        attributes = {"configuration"};
    } else if (parts.size() == 3 && parts[1] == "functions") {
        // The type is the text before the first dot, so "hid.usb0" uses "hid". A name without a
        // dot gives -EINVAL and an unknown type gives -ENOENT.
        const size_t dot = parts[2].find('.');
        auto type = dot == std::string::npos ? m_FunctionTypes.end() : m_FunctionTypes.find(parts[2].substr(0, dot));
        if (type == m_FunctionTypes.end()) {
            error = dot == std::string::npos ? EINVAL : ENOENT;
            return false;
        }
        attributes = type->second;
    } else if (parts.size() > 3 && parts[1] == "functions" && parts[2].compare(0, 4, "uvc.") == 0) {
        const std::string function = std::string(GADGETS) + "/" + parts[0] + "/functions/" + parts[2];
        if (!PopulateUvcEntry(function, {parts.begin() + 3, parts.end()}, attributes)) {
            return false;
        }
    } else {
        return false;
    }
    // Marked as a user directory, which RemoveDir may remove, unlike the default groups added with
    // it.
    m_Nodes[path] = {KIND_DIRECTORY, ""};
    for (const auto& name : attributes) {
        AddDefault(path + "/" + name, KIND_ATTRIBUTE);
    }
    for (const auto& name : groups) {
        AddDefault(path + "/" + name, KIND_DEFAULT_GROUP);
    }
    if (parts.size() == 3 && parts[1] == "functions" && parts[2].compare(0, 4, "uvc.") == 0) {
        PopulateUvcFunction(path);
    }
    return true;
}

bool FakeConfigfs::HasUserChildren(const std::string& path) const
{
    for (const auto& child : ChildPaths(path)) {
        const Kind_e kind = m_Nodes.at(child).kind;
        // Recurses only into default groups; attributes never count.
        if (kind == KIND_DIRECTORY || kind == KIND_LINK || (kind == KIND_DEFAULT_GROUP && HasUserChildren(child))) {
            return true;
        }
    }
    return false;
}

bool FakeConfigfs::IsLinkTarget(const std::string& path) const
{
    // A linear scan over every node, comparing each link target with the full path.
    for (const auto& [name, node] : m_Nodes) {
        if (node.kind == KIND_LINK && node.value == path) {
            return true;
        }
    }
    return false;
}

int FakeConfigfs::WriteUdc(const std::string& gadget, const std::string& udc)
{
    Node_t& node = m_Nodes[std::string(GADGETS) + "/" + gadget + "/UDC"];
    const bool bound = !Trimmed(node.value).empty();
    // An empty value unbinds, and unbinding an unbound gadget gives -ENODEV.
    if (udc.empty()) {
        if (!bound) {
            return -ENODEV;
        }
        node.value = "\n";
        return 0;
    }
    if (bound) {
        return -EBUSY;
    }
    if (m_Nodes.count(std::string(UDC_CLASS) + "/" + udc) == 0) {
        return -ENODEV;
    }
    // A UDC already bound to another gadget gives -EBUSY. This gadget is unbound at this point, so
    // it never matches itself.
    for (const auto& other : ChildPaths(GADGETS)) {
        if (Trimmed(m_Nodes[other + "/UDC"].value) == udc) {
            return -EBUSY;
        }
    }
    if (!ConfigsLinkFunctions(gadget)) {
        return -EINVAL;
    }
    // Stored with a trailing line feed, which Read and BoundUdc trim away.
    node.value = udc + "\n";
    return 0;
}

// The composite driver refuses to bind a gadget without configurations or with one that holds
// no function.
bool FakeConfigfs::ConfigsLinkFunctions(const std::string& gadget) const
{
    const std::vector<std::string> configs = ChildPaths(std::string(GADGETS) + "/" + gadget + "/configs");
    if (configs.empty()) {
        return false;
    }
    for (const auto& config : configs) {
        bool linked = false;
        for (const auto& child : ChildPaths(config)) {
            // One link among a configuration's direct children is enough.
            linked = linked || m_Nodes.at(child).kind == KIND_LINK;
        }
        if (!linked) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> FakeConfigfs::ChildPaths(const std::string& path) const
{
    const std::string prefix = path + "/";
    std::vector<std::string> children;
    for (auto it = m_Nodes.lower_bound(prefix); it != m_Nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        // Keeps only direct children: "/sys/kernel" is a child of "/sys" but "/sys/kernel/config"
        // is not, and the trailing slash in the prefix keeps "/sys/kernel2" out of "/sys/kernel".
        if (it->first.find('/', prefix.size()) == std::string::npos) {
            children.push_back(it->first);
        }
    }
    return children;
}

void FakeConfigfs::Record(const std::string& line)
{
    // Callers hold m_Lock.
    m_Trace.push_back(line);
}

} // namespace TestSupport
