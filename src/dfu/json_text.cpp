/*
 * Builds JSON text for the dongle listing: strings made printable, quoted and escaped, and objects
 * and arrays joined from values that are already JSON.
 */
#include "dfu/json_text.h"

#include "shared/text.h"

std::string json_string(std::string_view text)
{
    std::string json = "\"";
    for (const char c : printable_text(text)) {
        if (c == '"' || c == '\\')
            json += '\\';
        json += c;
    }
    return json + "\"";
}

std::string json_object(const json_members& members)
{
    std::string json = "{";
    for (const auto& [name, value] : members)
        json += (json.size() > 1 ? "," : "") + json_string(name) + ":" + value;
    return json + "}";
}

std::string json_array(const std::vector<std::string>& values)
{
    std::string json = "[";
    for (const std::string& value : values)
        json += (json.size() > 1 ? "," : "") + value;
    return json + "]";
}
