<?php
// A sabre/dav CardDAV server for the sync tests, laid out as Nextcloud lays
// out its own: /.well-known/carddav leads to /remote.php/dav/, where the
// user's address book is addressbooks/alice/contacts/, behind HTTP Basic
// authentication (alice, password "secret"). Run by PHP's own web server
// as its router script, with SABRE_DB naming the SQLite database that
// make_db.sql made.
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
// What the tests count: each request, and which carry cards back.
$asked = file_get_contents('php://input');
error_log('request ' . $_SERVER['REQUEST_METHOD'] . ' ' . $path .
          (strpos($asked, 'addressbook-multiget') !== false ? ' multiget' : ''));
if ($path === '/.well-known/carddav') {
    header('Location: /remote.php/dav/', true, 301);
    exit;
}
if (strpos($path, '/remote.php/dav') !== 0) {
    http_response_code(404);
    exit;
}

require_once 'Sabre/autoload.php';

class TestUsers extends Sabre\DAV\Auth\Backend\AbstractBasic {
    protected function validateUserPass($username, $password) {
        return $username === 'alice' && $password === 'secret';
    }
}

$pdo = new PDO('sqlite:' . getenv('SABRE_DB'));
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$principals = new Sabre\DAVACL\PrincipalBackend\PDO($pdo);
$cards = new Sabre\CardDAV\Backend\PDO($pdo);
$server = new Sabre\DAV\Server(array(
    new Sabre\DAVACL\PrincipalCollection($principals),
    new Sabre\CardDAV\AddressBookRoot($principals, $cards),
));
$server->setBaseUri('/remote.php/dav/');
$server->addPlugin(new Sabre\DAV\Auth\Plugin(new TestUsers(), 'test'));
$server->addPlugin(new Sabre\CardDAV\Plugin());
$server->addPlugin(new Sabre\DAVACL\Plugin());
$server->exec();
