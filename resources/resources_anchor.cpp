// Gives the resource library a translation unit of its own; the resources
// themselves come from the object libraries that qt_add_resources attaches.
namespace penwise::resources {
int resources_anchor = 0;
} // namespace penwise::resources
