// gst-sdp-check <file>: parses the SDP in the file with GStreamer's
// gst_sdp_message_parse_buffer and prints what GStreamer read, one field a
// line in a fixed order (session fields, then each media with its fields):
//
//   v <version>            o <user> <id> <version> <nettype> <addrtype> <address>
//   s|i|u <text>           e|p <text>
//   c <nettype> <addrtype> <address> <ttl> <count>
//   b <type> <value>       t <start> <stop>       z <time> <offset>
//   k <method> <data>      a <name> <value>
//   m <media> <port> <number of ports> <protocol> <formats...>
//
// Media-level lines are indented by two blanks. Exit status 1 when GStreamer
// refuses the text.
#include <gst/sdp/sdp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Stands in for a null string, since passing a null pointer to printf's %s is undefined. A field
// GStreamer left unset shows as <null>, while an empty one shows as nothing, so the two stay
// distinct in the output.
const char* Text(const gchar* text)
{
    return text ? text : "<null>";
}

// A null address counts as "no connection given" and prints no line, because GStreamer returns a
// pointer to the connection struct even when the text had none.
void PrintConnection(const char* indent, const GstSDPConnection* c)
{
    if (c && c->address) {
        std::printf("%sc %s %s %s %u %u\n", indent, Text(c->nettype), Text(c->addrtype), c->address, c->ttl,
                    c->addr_number);
    }
}

void PrintBandwidth(const char* indent, const GstSDPBandwidth* b)
{
    std::printf("%sb %s %u\n", indent, Text(b->bwtype), b->bandwidth);
}

// As with the connection, the struct is there even without a k= line, so a null type is what marks
// the key as absent. Data may be missing for a key that is present and then prints as <null>.
void PrintKey(const char* indent, const GstSDPKey* k)
{
    if (k && k->type) {
        std::printf("%sk %s %s\n", indent, k->type, Text(k->data));
    }
}

void PrintAttribute(const char* indent, const GstSDPAttribute* a)
{
    std::printf("%sa %s %s\n", indent, Text(a->key), Text(a->value));
}

// The getters return pointers into the message and hand over no ownership, so nothing is freed
// here and the message has to outlive the call.
void PrintMessage(const GstSDPMessage* m)
{
    std::printf("v %s\n", Text(gst_sdp_message_get_version(m)));
    const GstSDPOrigin* o = gst_sdp_message_get_origin(m);
    std::printf("o %s %s %s %s %s %s\n", Text(o->username), Text(o->sess_id), Text(o->sess_version),
                Text(o->nettype), Text(o->addrtype), Text(o->addr));
    std::printf("s %s\n", Text(gst_sdp_message_get_session_name(m)));
    // Information and URI are optional in SDP, so a null value leaves the whole line out, unlike
    // the version and session name, which are printed as <null>.
    if (const gchar* info = gst_sdp_message_get_information(m)) {
        std::printf("i %s\n", info);
    }
    if (const gchar* uri = gst_sdp_message_get_uri(m)) {
        std::printf("u %s\n", uri);
    }
    for (guint i = 0; i < gst_sdp_message_emails_len(m); ++i) {
        std::printf("e %s\n", gst_sdp_message_get_email(m, i));
    }
    for (guint i = 0; i < gst_sdp_message_phones_len(m); ++i) {
        std::printf("p %s\n", gst_sdp_message_get_phone(m, i));
    }
    PrintConnection("", gst_sdp_message_get_connection(m));
    for (guint i = 0; i < gst_sdp_message_bandwidths_len(m); ++i) {
        PrintBandwidth("", gst_sdp_message_get_bandwidth(m, i));
    }
    for (guint i = 0; i < gst_sdp_message_times_len(m); ++i) {
        const GstSDPTime* t = gst_sdp_message_get_time(m, i);
        std::printf("t %s %s\n", Text(t->start), Text(t->stop));
    }
    for (guint i = 0; i < gst_sdp_message_zones_len(m); ++i) {
        const GstSDPZone* z = gst_sdp_message_get_zone(m, i);
        std::printf("z %s %s\n", Text(z->time), Text(z->typed_time));
    }
    PrintKey("", gst_sdp_message_get_key(m));
    for (guint i = 0; i < gst_sdp_message_attributes_len(m); ++i) {
        PrintAttribute("", gst_sdp_message_get_attribute(m, i));
    }
    for (guint i = 0; i < gst_sdp_message_medias_len(m); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(m, i);
        // The line is left open here so that the formats can follow, each after one blank; the
        // newline comes after the loop. Port 5004, count 2, RTP/AVP and formats 0 and 96 give "m
        // audio 5004 2 RTP/AVP 0 96".
        std::printf("m %s %u %u %s", Text(gst_sdp_media_get_media(media)), gst_sdp_media_get_port(media),
                    gst_sdp_media_get_num_ports(media), Text(gst_sdp_media_get_proto(media)));
        for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
            std::printf(" %s", gst_sdp_media_get_format(media, f));
        }
        std::printf("\n");
        if (const gchar* info = gst_sdp_media_get_information(media)) {
            std::printf("  i %s\n", info);
        }
        for (guint c = 0; c < gst_sdp_media_connections_len(media); ++c) {
            PrintConnection("  ", gst_sdp_media_get_connection(media, c));
        }
        for (guint b = 0; b < gst_sdp_media_bandwidths_len(media); ++b) {
            PrintBandwidth("  ", gst_sdp_media_get_bandwidth(media, b));
        }
        PrintKey("  ", gst_sdp_media_get_key(media));
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            PrintAttribute("  ", gst_sdp_media_get_attribute(media, a));
        }
    }
}

}  // namespace

// Status 2 stands for trouble outside the SDP (wrong arguments, unreadable file, no message
// object), so that a caller can tell it from status 1, a refusal by the parser.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gst-sdp-check <file>\n");
        return 2;
    }
    // Binary mode keeps line ends as they are in the file, so the parser sees the same CRLF or LF
    // bytes on every platform.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new(&message) != GST_SDP_OK) {
        return 2;
    }
    const GstSDPResult result =
        gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), text.size(), message);
    // The message belongs to this function from gst_sdp_message_new on, so the refusal path has to
    // free it just as the normal path does.
    if (result != GST_SDP_OK) {
        std::fprintf(stderr, "gst_sdp_message_parse_buffer: %d\n", static_cast<int>(result));
        gst_sdp_message_free(message);
        return 1;
    }
    PrintMessage(message);
    gst_sdp_message_free(message);
    return 0;
}
