-- The tables of sabre/dav's PDO backends for principals and address
-- books, with the one user and her empty address book.
CREATE TABLE addressbooks (id integer primary key asc, principaluri text, displayname text,
                           uri text, description text, ctag integer);
CREATE TABLE cards (id integer primary key asc, addressbookid integer, carddata blob, uri text,
                    lastmodified integer);
CREATE TABLE principals (id INTEGER PRIMARY KEY ASC, uri TEXT, email TEXT, displayname TEXT,
                         vcardurl TEXT, UNIQUE(uri));
CREATE TABLE groupmembers (id INTEGER PRIMARY KEY ASC, principal_id INTEGER, member_id INTEGER,
                           UNIQUE(principal_id, member_id));
INSERT INTO principals (uri, email, displayname) VALUES ('principals/alice', 'alice@example.org', 'Alice');
INSERT INTO addressbooks (principaluri, displayname, uri, description, ctag)
  VALUES ('principals/alice', 'Contacts', 'contacts', '', 1);
