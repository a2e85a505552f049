-- The suite database on PostgreSQL (interface kind 2, database type 7): every
-- suite table in the quoted form of schema "stratum" (stratum."VKSQLFILES",
-- "SQLID" ...). Created by "stratum-admin create-suite-db".
--
-- Two tables are read with unquoted lower-case names by the suite's own
-- statements (select * from stratum.vksqlpermissions where userid = ...;
-- select pgp_sym_decrypt("PASSKEY", ...) from stratum.vkpasswords where "USERID" = ...),
-- so they are created under exactly those names.
--
-- Times of day kept as four-digit texts (RUNTIME, LOCKTIME) are varchar, so that
-- '0930' stays '0930'.

CREATE SCHEMA IF NOT EXISTS stratum;
-- pgp_sym_encrypt / pgp_sym_decrypt of the stored passwords.
CREATE EXTENSION IF NOT EXISTS pgcrypto;

CREATE TABLE stratum."VKSQLFILES" (
  "SQLID"          serial PRIMARY KEY,
  "SQLNAME"        varchar(255) NOT NULL,
  "GUID"           varchar(38),
  "QUERYPUBLISHED" char(1) DEFAULT 'N',
  "CATEGORYID"     integer DEFAULT 0,
  "RUNDATE"        date,
  "RUNTIME"        varchar(4),
  "QUERYVERSION"   numeric(10,2),
  "EDITDATE"       date,
  "ISTEMPLATE"     char(1) DEFAULT 'N'
);
CREATE INDEX "VKSQLFILES_GUID" ON stratum."VKSQLFILES" ("GUID");
CREATE INDEX "VKSQLFILES_SQLNAME" ON stratum."VKSQLFILES" ("SQLNAME");

-- Columns in this order: the lock insert gives the values without column names.
CREATE TABLE stratum."VKSQLLOCKS" (
  "SQLID"    integer NOT NULL,
  "USERID"   integer,
  "LOCKDATE" date,
  "LOCKTIME" varchar(4)
);
CREATE INDEX "VKSQLLOCKS_SQLID" ON stratum."VKSQLLOCKS" ("SQLID");

-- SAVEDATE is kept by the database whenever a row is written.
CREATE TABLE stratum."VKOUTPUTFILES" (
  "FILENAME"    varchar(255) NOT NULL PRIMARY KEY,
  "FILECONTENT" bytea,
  "SAVEDATE"    timestamp(0) DEFAULT date_trunc('second', LOCALTIMESTAMP)
);
CREATE FUNCTION stratum."VKOUTPUTFILES_SAVEDATE"() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  NEW."SAVEDATE" := date_trunc('second', LOCALTIMESTAMP);
  RETURN NEW;
END
$$;
CREATE TRIGGER "VKOUTPUTFILES_SAVEDATE" BEFORE INSERT OR UPDATE ON stratum."VKOUTPUTFILES"
  FOR EACH ROW EXECUTE FUNCTION stratum."VKOUTPUTFILES_SAVEDATE"();

CREATE TABLE stratum."VKINPUTFILES" (
  "FILENAME"    varchar(255) NOT NULL PRIMARY KEY,
  "FILECONTENT" text
);

CREATE TABLE stratum."VKSQLHELP" (
  "SQLHELPID"   serial PRIMARY KEY,
  "HELPNAME"    varchar(255),
  "GUID"        varchar(38),
  "DESCRIPTION" varchar(255),
  "PARAMTYPE"   varchar(50),
  "CATEGORY"    varchar(100),
  "HELPVERSION" varchar(20),
  "EDITDATE"    date
);

CREATE TABLE stratum."VKSQLCATEGORIES" (
  "CATEGORYID"       serial PRIMARY KEY,
  "PARENTCATEGORYID" integer DEFAULT 0,
  "CATEGORYNAME"     varchar(100),
  "IMAGEINDEX"       integer DEFAULT 0
);

-- Columns in this order: the registration insert gives the values without names.
CREATE TABLE stratum."VKSQLTEMPTABLES" (
  "TABLENAME"    varchar(255) NOT NULL,
  "GUID"         varchar(38),
  "CREATEDATE"   date,
  "HOSTDATABASE" varchar(50)
);

CREATE TABLE stratum."VKPOPULATIONS" (
  "POPULATIONID"   serial PRIMARY KEY,
  "POPULATIONNAME" varchar(100),
  "OWNERGUID"      varchar(38),
  "DELWITHSESSION" char(1) DEFAULT 'N',
  "DESCRIPTION"    varchar(250),
  "CREATEDATE"     timestamp(0)
);

CREATE TABLE stratum.vksqlpermissions (
  objectid integer NOT NULL,
  userid   integer NOT NULL,
  flag     integer DEFAULT 0
);
CREATE INDEX vksqlpermissions_userid ON stratum.vksqlpermissions (userid);

CREATE TABLE stratum.vkpasswords (
  "USERID"  integer NOT NULL PRIMARY KEY,
  "PASSKEY" bytea
);

CREATE TABLE stratum."PARAMS" (
  "SECTIONNAME" varchar(100) NOT NULL,
  "VALUENAME"   varchar(100) NOT NULL,
  "VALUE"       varchar(4000)
);
CREATE UNIQUE INDEX "PARAMS_KEY" ON stratum."PARAMS" ("SECTIONNAME", "VALUENAME");

-- The temporary-table numbers: select nextval('stratum."TTNUMBER_GEN"').
CREATE SEQUENCE stratum."TTNUMBER_GEN";

-- The identifier lookup: each encrypted identifier of a key set (licence id)
-- gets one number, the same on every run:
--   select lookup_encryptid from stratum.lookup_encryptid(:encrypted, <key set>)
-- A known identifier is looked up before anything is inserted: an insert that
-- meets the unique key has already taken a number from the sequence, and runs
-- over the same people night after night would use the range up. The insert
-- still gives way to a session that numbered the identifier meanwhile.
CREATE TABLE stratum."VKENCRYPTIDS" (
  "ENCRYPTID"  serial PRIMARY KEY,
  "LICENSEID"  integer NOT NULL,
  "ENCRYPTSTR" varchar(64) NOT NULL,
  UNIQUE ("LICENSEID", "ENCRYPTSTR")
);

CREATE FUNCTION stratum.lookup_encryptid(encryptstr varchar, licenseid integer) RETURNS integer
  LANGUAGE plpgsql AS $$
DECLARE
  kept integer;
BEGIN
  SELECT "ENCRYPTID" INTO kept FROM stratum."VKENCRYPTIDS"
    WHERE "LICENSEID" = lookup_encryptid.licenseid AND "ENCRYPTSTR" = lookup_encryptid.encryptstr;
  IF kept IS NULL THEN
    INSERT INTO stratum."VKENCRYPTIDS" ("LICENSEID", "ENCRYPTSTR")
      VALUES (lookup_encryptid.licenseid, lookup_encryptid.encryptstr)
      ON CONFLICT DO NOTHING
      RETURNING "ENCRYPTID" INTO kept;
    IF kept IS NULL THEN
      SELECT "ENCRYPTID" INTO kept FROM stratum."VKENCRYPTIDS"
        WHERE "LICENSEID" = lookup_encryptid.licenseid AND "ENCRYPTSTR" = lookup_encryptid.encryptstr;
    END IF;
  END IF;
  RETURN kept;
END
$$;
