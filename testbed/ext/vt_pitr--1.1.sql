\echo Use "CREATE EXTENSION vt_pitr" to load this file. \quit

CREATE FUNCTION vt_content_id() RETURNS int
  LANGUAGE C STRICT AS 'MODULE_PATHNAME', 'vt_content';

CREATE FUNCTION vt_dist_exec(sql text, param text DEFAULT NULL, with_self bool DEFAULT false)
  RETURNS SETOF record LANGUAGE C AS 'MODULE_PATHNAME', 'vt_dist_exec';

CREATE FUNCTION vt_dist_random(text) RETURNS TABLE(vt_segment_id int)
  LANGUAGE C STRICT AS 'MODULE_PATHNAME', 'vt_dist_random';

CREATE FUNCTION vt_local_restore_point(text) RETURNS pg_lsn
  LANGUAGE C STRICT AS 'MODULE_PATHNAME', 'vt_local_restore_point';

CREATE FUNCTION vt_version() RETURNS text
  LANGUAGE C STRICT AS 'MODULE_PATHNAME', 'vt_version';

CREATE FUNCTION vt_create_restore_point(name text)
  RETURNS TABLE(vt_segment_id int, restore_lsn pg_lsn)
  LANGUAGE sql STRICT AS $$
    SELECT * FROM pg_catalog.vt_dist_exec(
      'SELECT pg_catalog.vt_content_id(), pg_catalog.vt_local_restore_point($1)', name, true)
      AS r(vt_segment_id int, restore_lsn pg_lsn)
    ORDER BY 1
  $$;

CREATE FUNCTION vt_switch_wal()
  RETURNS TABLE(vt_segment_id int, pg_switch_wal pg_lsn, pg_walfile_name text)
  LANGUAGE sql AS $$
    SELECT * FROM pg_catalog.vt_dist_exec(
      'SELECT pg_catalog.vt_content_id(), s, pg_catalog.pg_walfile_name(s) FROM pg_catalog.pg_switch_wal() s',
      NULL, true)
      AS r(vt_segment_id int, pg_switch_wal pg_lsn, pg_walfile_name text)
    ORDER BY 1
  $$;

CREATE VIEW vt_stat_archiver AS
  SELECT * FROM pg_catalog.vt_dist_exec(
    'SELECT pg_catalog.vt_content_id(), a.* FROM pg_catalog.pg_stat_archiver a', NULL, true)
    AS r(vt_segment_id int, archived_count bigint, last_archived_wal text,
         last_archived_time timestamptz, failed_count bigint, last_failed_wal text,
         last_failed_time timestamptz, stats_reset timestamptz);
