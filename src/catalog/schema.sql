-- The catalogue of every image zorvane --catalog has seen, version 4. The same schema
-- serves SQLite and PostgreSQL: @ID@ stands for the engine's own id column
-- (INTEGER PRIMARY KEY, or an identity column), @BYTES@ for its byte strings (BLOB,
-- BYTEA) and @COMPACT@ for a table kept in its key's order where the engine can (SQLite's
-- WITHOUT ROWID). Booleans are 0 and 1 in SQLite.

CREATE TABLE schema_version (
    version INTEGER NOT NULL
);

-- Each input: a file scanned, or a member of a container (--decompress).
CREATE TABLE inputs (
    id @ID@,
    path @BYTES@ NOT NULL,            -- the path's bytes, as given or walked
    path_text TEXT NOT NULL,          -- the same as the records show it (U+FFFD for a byte that is no UTF-8)
    member_key @BYTES@ NOT NULL,      -- empty for a file; for a member 0x01, then each name's length (4 bytes, big-endian) and bytes, outermost first
    member TEXT NOT NULL,             -- '' for a file; a member's names as a JSON array, outermost first
    formats TEXT,                     -- the containers opened to reach it, comma-separated, as its begin record lists them; NULL without --decompress
    size BIGINT,                      -- bytes scanned
    images BIGINT NOT NULL DEFAULT 0, -- the image records it gave
    mtime_ns BIGINT,                  -- the file's (for a member: its container's) last change, ns since 1970 (Windows: its own count)
    device BIGINT,                    -- device and inode (volume and file index on Windows); NULL for a stream
    inode BIGINT,
    catalogued_at TEXT NOT NULL,      -- UTC, YYYY-MM-DDThh:mm:ss.fffZ
    complete BOOLEAN NOT NULL,        -- read to its end without an error record
    containers_checked BOOLEAN NOT NULL DEFAULT FALSE,  -- scanned with --decompress
    streamed BOOLEAN NOT NULL DEFAULT FALSE,  -- read as a stream (a pipe, a member being unpacked): its begin record gives no size
    replayable BOOLEAN NOT NULL DEFAULT TRUE,  -- its rows give its records again (false for an input catalogued before version 4, until it is read again)
    UNIQUE (path, member_key)
);

-- Each distinct image, keyed by the SHA-256 of its bytes, or of its header block when
-- the image is not complete or longer than 8,388,607 bytes (header_only).
CREATE TABLE images (
    id @ID@,
    sha256 TEXT NOT NULL UNIQUE,
    header_only BOOLEAN NOT NULL,
    controller INTEGER NOT NULL,
    version TEXT NOT NULL,
    "date" TEXT NOT NULL,
    "time" TEXT NOT NULL,
    boot_size BIGINT NOT NULL,
    boot_cs16 TEXT NOT NULL,
    main_start BIGINT,
    main_size BIGINT NOT NULL,
    main_cs16 TEXT NOT NULL,
    full_size BIGINT NOT NULL,
    length BIGINT NOT NULL,
    save_length BIGINT NOT NULL,
    header @BYTES@,                   -- its 512-byte header block (NULL for an image catalogued before version 4, until it is seen again)
    holders BIGINT NOT NULL DEFAULT 0,  -- how many inputs hold it: its rows in holdings
    first_catalogued TEXT NOT NULL    -- UTC, when an input first brought it
);

-- Each input that holds an image, once however often it holds it: "where else" starts
-- here, and "seen" is the count of an image's rows.
CREATE TABLE holdings (
    input_id BIGINT NOT NULL REFERENCES inputs (id) ON DELETE CASCADE,
    image_id BIGINT NOT NULL REFERENCES images (id),
    PRIMARY KEY (input_id, image_id)
)@COMPACT@;

-- Each place an image was found.
CREATE TABLE sightings (
    input_id BIGINT NOT NULL REFERENCES inputs (id) ON DELETE CASCADE,
    "offset" BIGINT NOT NULL,
    image_id BIGINT NOT NULL REFERENCES images (id),
    after_header INTEGER NOT NULL,    -- the byte right after the header block, which some controllers use
    tail @BYTES@,                     -- the image's last 16 bytes as its record shows them, NULL when it shows none
    PRIMARY KEY (input_id, "offset")
)@COMPACT@;
-- Each file opened as a container (--decompress) whose members were all read to their
-- end without an error record: a later run that finds the file unchanged gives its
-- members' records, in this order, without opening it.
CREATE TABLE containers (
    path @BYTES@ NOT NULL UNIQUE,     -- as inputs.path
    path_text TEXT NOT NULL,
    size BIGINT NOT NULL,             -- the file's own size, mtime_ns, device and inode
    mtime_ns BIGINT NOT NULL,
    device BIGINT NOT NULL,
    inode BIGINT NOT NULL,
    max_depth INTEGER NOT NULL,       -- the --max-depth it was unpacked with
    catalogued_at TEXT NOT NULL,      -- UTC, YYYY-MM-DDThh:mm:ss.fffZ
    members @BYTES@ NOT NULL          -- its inputs' member_key values in archive order, each as its length (4 bytes, big-endian) and bytes
);
CREATE INDEX holdings_by_image ON holdings (image_id, input_id);
CREATE INDEX inputs_by_path_text ON inputs (path_text);
CREATE INDEX images_by_controller ON images (controller, version);

CREATE VIEW image_sightings AS
SELECT im.sha256, im.header_only, im.controller, im.version, im."date", im."time",
       im.save_length, i.path_text AS path, NULLIF(i.member, '') AS member, s."offset"
FROM images im
JOIN holdings h ON h.image_id = im.id
JOIN sightings s ON s.input_id = h.input_id AND s.image_id = h.image_id
JOIN inputs i ON i.id = h.input_id;

INSERT INTO schema_version (version) VALUES (4);
