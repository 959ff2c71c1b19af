// A StatusNotifierItem host for the end-to-end test of the tray through
// D-Bus, as a desktop without an XEmbed tray has it (KDE, GNOME with its
// AppIndicator extension), on the test's private session bus.
//   sni_host watch          owns org.kde.StatusNotifierWatcher with a host
//                           registered, and prints each item that registers
//   sni_host show           the registered item: id, tool tip, the largest
//                           icon's size, and its menu's labels (dbusmenu)
//   sni_host activate       a left click on the icon (Activate)
//   sni_host click LABEL    picks the menu item of that label (dbusmenu Event)
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDateTime>
#include <QStringList>
#include <cstdio>

namespace {

// The watcher's interface has the same name as its service, so FindItem passes this constant for
// both.
const char* const kWatcherService = "org.kde.StatusNotifierWatcher";
const char* const kWatcherPath = "/StatusNotifierWatcher";
const char* const kItemInterface = "org.kde.StatusNotifierItem";

// Qt puts the properties, slots and signals on the bus under the interface named in Q_CLASSINFO,
// by their C++ names. Renaming one changes the protocol and applications would no longer find it.
class CWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    QStringList Items() const { return m_items; }
    // True from the start, without waiting for a RegisterStatusNotifierHost call, so that
    // applications see a tray they can use.
    bool HostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    // Turns a bus name such as ":1.42" into ":1.42/StatusNotifierItem", the form FindItem takes
    // apart again. An argument that is only an object path gives an empty item and is ignored.
    void RegisterStatusNotifierItem(const QString& service)
    {
        // Qt sends its bus name; the item's path is the standard one.
        const QString item = service.startsWith(QLatin1Char('/'))
                               ? QString()
                               : service + QStringLiteral("/StatusNotifierItem");
        if (item.isEmpty() || m_items.contains(item))
            return;
        // Listed before the signal goes out, so a listener that reads the property on the signal
        // finds the item there.
        m_items << item;
        std::printf("registered %s\n", qPrintable(item));
        // Output to a pipe is buffered, and this process keeps running, so without the flush a
        // script waiting for the line would not get it.
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(item);
    }
    // Has to exist so that a host's call is answered; there is nothing to record, as
    // HostRegistered is constant.
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

// One icon size as the item sends it, D-Bus type (iiay). The bytes are four per pixel, which Show
// checks before it reads them.
struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

const QDBusArgument& operator>>(const QDBusArgument& arg, Pixmap& pixmap)
{
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.bytes;
    arg.endStructure();
    return arg;
}

// Nothing here sends a Pixmap, but qDBusRegisterMetaType needs both operators and works out the
// D-Bus signature by writing a default value with this one. It must therefore keep the field order
// of the reading operator.
QDBusArgument& operator<<(QDBusArgument& arg, const Pixmap& pixmap)
{
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.bytes;
    arg.endStructure();
    return arg;
}

// D-Bus type (sa(iiay)ss); the fields are read and written in this order.
struct ToolTip {
    QString icon;
    QList<Pixmap> pixmaps;
    QString title;
    QString text;
};

const QDBusArgument& operator>>(const QDBusArgument& arg, ToolTip& tip)
{
    arg.beginStructure();
    arg >> tip.icon >> tip.pixmaps >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const ToolTip& tip)
{
    arg.beginStructure();
    arg << tip.icon << tip.pixmaps << tip.title << tip.text;
    arg.endStructure();
    return arg;
}

// One node of a dbusmenu layout: (ia{sv}av).
struct MenuNode {
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;
};

// Reads a node and, through its children, the whole tree below it. The fields have to be taken in
// the order of the signature, and the array closed before the structure.
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuNode& node)
{
    arg.beginStructure();
    arg >> node.id >> node.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // Each child comes wrapped in a variant whose content is still undecoded, so the cast
        // calls this same operator for the child.
        node.children << qdbus_cast<MenuNode>(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

// Serves only to give the type its signature, so the children are not written. The empty array
// still names its element type, without which the signature would lack the "av".
QDBusArgument& operator<<(QDBusArgument& arg, const MenuNode& node)
{
    arg.beginStructure();
    arg << node.id << node.properties;
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    arg.endArray();
    arg.endStructure();
    return arg;
}

} // namespace

// The macro specialises a Qt template and so must stand outside the unnamed namespace, before the
// first use of these types in a QVariant.
Q_DECLARE_METATYPE(Pixmap)
Q_DECLARE_METATYPE(ToolTip)
Q_DECLARE_METATYPE(MenuNode)

namespace {

int Fail(const char* what)
{
    std::fprintf(stderr, "sni_host: %s\n", what);
    return 1;
}

// The registered item's bus name and path.
bool FindItem(QString& service, QString& path)
{
    // With no watcher on the bus the property reads as an invalid value, which gives an empty list
    // and the same false as a watcher without items.
    QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService);
    const QStringList items = watcher.property("RegisteredStatusNotifierItems").toStringList();
    if (items.isEmpty())
        return false;
    // ":1.42/StatusNotifierItem" splits into ":1.42" and "/StatusNotifierItem"; the path keeps its
    // slash, as an object path must begin with one.
    const int slash = items.first().indexOf(QLatin1Char('/'));
    service = items.first().left(slash);
    path = items.first().mid(slash);
    return true;
}

QDBusMessage GetProperty(const QString& service, const QString& path, const char* name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QString::fromLatin1(kItemInterface) << QString::fromLatin1(name);
    return QDBusConnection::sessionBus().call(call);
}

// A failed call or an empty reply gives a default T, so callers see an empty string, list or path
// and no error. That is why the menu path is tested for being empty before it is used.
template <typename T> T Property(const QString& service, const QString& path, const char* name)
{
    const QDBusMessage reply = GetProperty(service, path, name);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return T();
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    // Qt decodes simple types such as strings and object paths by itself, but hands over
    // structures and arrays like ToolTip or the icon list as a QDBusArgument, to be read by the
    // operators above.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

bool MenuLayout(const QString& service, const QString& menuPath, MenuNode& root)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("GetLayout"));
    // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
    // properties.
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    // The reply carries the layout's revision first and the layout second, hence the two
    // arguments.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return false;
    root = qdbus_cast<MenuNode>(reply.arguments().at(1).value<QDBusArgument>());
    return true;
}

int Show()
{
    QString service, path;
    if (!FindItem(service, path))
        return Fail("no item registered");
    std::printf("id %s\n", qPrintable(Property<QString>(service, path, "Id")));
    std::printf("status %s\n", qPrintable(Property<QString>(service, path, "Status")));
    std::printf("tooltip %s\n", qPrintable(Property<ToolTip>(service, path, "ToolTip").title));
    int nLargest = 0, nOpaque = 0;
    for (const Pixmap& pixmap : Property<QList<Pixmap>>(service, path, "IconPixmap")) {
        // Keeps only an icon wider than the best so far whose data has the full size: 22 x 22
        // needs 1936 bytes. The check also keeps the loop below within the data.
        if (pixmap.width <= nLargest || pixmap.bytes.size() != pixmap.width * pixmap.height * 4)
            continue;
        nLargest = pixmap.width;
        // Starts over for each larger icon, so the count belongs to the size that is printed.
        nOpaque = 0;
        // Alpha is the first byte of each pixel. The cast matters where char is signed: 0xFF would
        // compare as -1 and no pixel would count.
        for (int i = 0; i < pixmap.bytes.size(); i += 4) // ARGB, network order
            nOpaque += static_cast<unsigned char>(pixmap.bytes[i]) == 0xFF;
    }
    std::printf("icon %d px, %d opaque pixels\n", nLargest, nOpaque);
    const QString menuPath = Property<QDBusObjectPath>(service, path, "Menu").path();
    MenuNode root;
    if (menuPath.isEmpty() || !MenuLayout(service, menuPath, root))
        return Fail("the item has no menu");
    for (const MenuNode& child : root.children) {
        const QVariantMap& p = child.properties;
        if (p.value(QStringLiteral("type")).toString() == QLatin1String("separator"))
            continue;
        // A menu may leave out properties that have their default value, so a missing "enabled"
        // means true; without that default such items would be printed as disabled.
        std::printf("menu %s%s\n", qPrintable(p.value(QStringLiteral("label")).toString()),
                    p.value(QStringLiteral("enabled"), true).toBool() ? "" : " (disabled)");
    }
    return 0;
}

int Activate()
{
    QString service, path;
    if (!FindItem(service, path))
        return Fail("no item registered");
    QDBusInterface item(service, path, kItemInterface);
    // The two numbers are the screen position of the click that Activate expects.
    const QDBusMessage reply = item.call(QStringLiteral("Activate"), 500, 400);
    return reply.type() == QDBusMessage::ReplyMessage ? 0 : Fail("Activate failed");
}

int Click(const QString& label)
{
    QString service, path;
    if (!FindItem(service, path))
        return Fail("no item registered");
    const QString menuPath = Property<QDBusObjectPath>(service, path, "Menu").path();
    MenuNode root;
    if (menuPath.isEmpty() || !MenuLayout(service, menuPath, root))
        return Fail("the item has no menu");
    for (const MenuNode& child : root.children) {
        // The label has to match exactly, as Show prints it but without " (disabled)". The first
        // match is used and ends the search.
        if (child.properties.value(QStringLiteral("label")).toString() != label)
            continue;
        QDBusMessage call = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("Event"));
        // Event takes a signature of "isvu": the data must be wrapped to travel as a variant, and
        // the time cast to an unsigned 32-bit number, or the call would not match the method.
        call << child.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
             << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        return reply.type() == QDBusMessage::ReplyMessage ? 0 : Fail("Event failed");
    }
    return Fail("no menu item of that label");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Registration comes before any call that reads these types, and element types before what
    // contains them: the signature of ToolTip needs that of the Pixmap list, which needs that of
    // Pixmap.
    qDBusRegisterMetaType<Pixmap>();
    qDBusRegisterMetaType<QList<Pixmap>>();
    qDBusRegisterMetaType<ToolTip>();
    qDBusRegisterMetaType<MenuNode>();
    if (!QDBusConnection::sessionBus().isConnected())
        return Fail("no session bus");
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == QLatin1String("watch")) {
        CWatcher watcher;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object is exported before the name is taken, so an application that sees the name
        // appear can register at once. Taking the name fails if another watcher already has it.
        if (!bus.registerObject(kWatcherPath, &watcher,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                                    | QDBusConnection::ExportAllSignals)
            || !bus.registerService(kWatcherService))
            return Fail("cannot own the watcher's name");
        // Printed only once the name is owned, so a script can wait for this line before it starts
        // the application.
        std::printf("watching\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (command == QLatin1String("show"))
        return Show();
    if (command == QLatin1String("activate"))
        return Activate();
    // Without a label this falls through to the usage text and exit code 2, while a failed command
    // returns 1.
    if (command == QLatin1String("click") && argc > 2)
        return Click(QString::fromUtf8(argv[2]));
    std::fprintf(stderr, "usage: sni_host watch | show | activate | click LABEL\n");
    return 2;
}

#include "SniHost.moc"
