// Namespaces and names of IMyInterface on the wire.
#pragma once

namespace multisoap::demo {

// Gathers the literal names that reading requests, writing replies and rendering the service page
// have in common, so that they cannot drift apart. Namespace URIs are compared as plain text, so a
// single changed character, even a trailing slash, means another namespace.
inline constexpr char kEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kEncodingNamespace[] = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr char kSchemaNamespace[] = "http://www.w3.org/2001/XMLSchema";
inline constexpr char kSchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kNextActor[] = "http://schemas.xmlsoap.org/soap/actor/next";
inline constexpr char kServiceNamespace[] = "urn:uIntf-IMyInterface";
inline constexpr char kInterfaceName[] = "IMyInterface";
inline constexpr char kGetValue[] = "GetValue";
inline constexpr char kSetValue[] = "SetValue";
inline constexpr char kValueParameter[] = "aValue";

}  // namespace multisoap::demo
