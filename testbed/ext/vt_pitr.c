/*
 * vt_pitr: the server side of the Vantari testbed.
 *
 * PostgreSQL 15 plays every instance of the cluster; this module adds what a
 * Vantari server answers on top of it:
 *   - the settings vt_role, vt_hot_standby_snapshot_mode,
 *     vt_pause_on_restore_point_replay, vt_hot_standby_snapshot_restore_point_name
 *     and vt_segment_configuration_file;
 *   - segments refuse sessions that are not in utility mode (vt_role=utility);
 *   - on the coordinator, a SELECT branch reading FROM vt_dist_random('vt_id')
 *     is evaluated on every primary segment and the rows are gathered;
 *   - CHECKPOINT on the coordinator checkpoints every segment too;
 *   - restore points carry a marker record on which replay pauses when its
 *     name is vt_pause_on_restore_point_replay (read replica mode);
 *   - a ready coordinator that is out of recovery shows "dtmready" in
 *     postmaster.pid.
 * The instance's content ID comes from vtbed.content_id (postgresql.conf).
 */
#include "postgres.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/xlog.h"
#include "access/xlog_internal.h"
#include "access/xloginsert.h"
#include "access/xlogreader.h"
#include "access/xlogrecovery.h"
#include "catalog/pg_type.h"
#include "commands/dbcommands.h"
#include "executor/spi.h"
#include "fmgr.h"
#include "funcapi.h"
#include "libpq-fe.h"
#include "libpq/auth.h"
#include "libpq/libpq-be.h"
#include "miscadmin.h"
#include "nodes/nodeFuncs.h"
#include "parser/analyze.h"
#include "parser/parser.h"
#include "postmaster/bgworker.h"
#include "postmaster/postmaster.h"
#include "replication/walsender.h"
#include "storage/fd.h"
#include "storage/ipc.h"
#include "storage/latch.h"
#include "tcop/tcopprot.h"
#include "tcop/utility.h"
#include "utils/acl.h"
#include "utils/builtins.h"
#include "utils/fmgrprotos.h"
#include "utils/guc.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/pidfile.h"
#include "utils/wait_event.h"

PG_MODULE_MAGIC;

#define VT_RMGR_ID RM_EXPERIMENTAL_ID
#define VT_XLOG_RESTORE_POINT 0x10

static int	vt_content_id = -1;
static char *vt_role = NULL;
static char *vt_product_version = NULL;
static int	vt_snapshot_mode = 0;
static char *vt_pause_name = NULL;
static char *vt_snapshot_name = NULL;
static char *vt_segconfig_file = NULL;
static char *vt_hosts_dir = NULL;

static const struct config_enum_entry snapshot_modes[] = {
	{"consistent", 0, false},
	{"inconsistent", 1, false},
	{NULL, 0, false}
};

static post_parse_analyze_hook_type prev_post_parse_analyze = NULL;
static ProcessUtility_hook_type prev_process_utility = NULL;
static ClientAuthentication_hook_type prev_client_auth = NULL;
static bool in_rewrite = false;

void		_PG_init(void);
PGDLLEXPORT void vt_dtm_marker_main(Datum arg);

/* ---------------------------------------------------------------------
 * Segment list and fan-out over libpq
 * ---------------------------------------------------------------------
 */
typedef struct VtInstance
{
	int			content;
	char	   *host;
	int			port;
} VtInstance;

/*
 * Primary segments, ordered by content.  A recovery cluster in read replica
 * mode carries the primary cluster's catalog, so the file named by
 * vt_segment_configuration_file (dbid content role preferred_role mode
 * status port hostname address datadir) takes precedence.
 */
static List *
vt_primary_segments(void)
{
	List	   *result = NIL;

	if (vt_segconfig_file && vt_segconfig_file[0])
	{
		FILE	   *f = AllocateFile(vt_segconfig_file, "r");
		char		line[4096];

		if (!f)
			ereport(ERROR, (errcode_for_file_access(),
							errmsg("could not open segment configuration file \"%s\": %m",
								   vt_segconfig_file)));
		while (fgets(line, sizeof(line), f))
		{
			int			dbid, content, port;
			char		role[8], prole[8], mode[8], status[8], host[1024];

			if (sscanf(line, "%d %d %7s %7s %7s %7s %d %1023s", &dbid, &content,
					   role, prole, mode, status, &port, host) != 8)
				continue;
			if (content < 0 || role[0] != 'p')
				continue;
			{
				VtInstance *i = palloc(sizeof(VtInstance));

				i->content = content;
				i->host = pstrdup(host);
				i->port = port;
				result = lappend(result, i);
			}
		}
		FreeFile(f);
	}
	else
	{
		int			ret;
		uint64		n;

		SPI_connect();
		ret = SPI_execute("SELECT content::int, hostname::text, port::int "
						  "FROM pg_catalog.vt_segment_configuration "
						  "WHERE role = 'p' AND content >= 0 ORDER BY content",
						  true, 0);
		if (ret != SPI_OK_SELECT)
			elog(ERROR, "could not read vt_segment_configuration");
		for (n = 0; n < SPI_processed; n++)
		{
			HeapTuple	t = SPI_tuptable->vals[n];
			TupleDesc	d = SPI_tuptable->tupdesc;
			bool		isnull;
			VtInstance *i;
			MemoryContext old = MemoryContextSwitchTo(TopTransactionContext);

			i = palloc(sizeof(VtInstance));
			i->content = DatumGetInt32(SPI_getbinval(t, d, 1, &isnull));
			i->host = pstrdup(SPI_getvalue(t, d, 2));
			i->port = DatumGetInt32(SPI_getbinval(t, d, 3, &isnull));
			result = lappend(result, i);
			MemoryContextSwitchTo(old);
		}
		SPI_finish();
	}
	return result;
}

/*
 * Where to connect to an instance of host.  The emulated hosts of the testbed
 * all live on loopback addresses, which the access rules written for a
 * recovery cluster leave out (they name the hosts' real addresses), so a
 * connection between them over TCP would be refused where a real cluster's
 * is let in.  An emulated host's instances are reached through its socket
 * directory instead (its private /tmp, seen from here under hosts_dir).
 */
static const char *
vt_instance_address(const char *host)
{
	if (vt_hosts_dir && vt_hosts_dir[0])
	{
		char	   *dir = psprintf("%s/%s/tmp", vt_hosts_dir, host);
		struct stat st;

		if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode))
			return dir;
	}
	return host;
}

typedef struct VtConn
{
	VtInstance *inst;
	PGconn	   *conn;
	PGresult   *res;
} VtConn;

static void
vt_close_all(VtConn *conns, int n)
{
	int			k;

	for (k = 0; k < n; k++)
	{
		if (conns[k].res)
			PQclear(conns[k].res);
		if (conns[k].conn)
			PQfinish(conns[k].conn);
		conns[k].res = NULL;
		conns[k].conn = NULL;
	}
}

/*
 * Runs sql (with at most one text parameter) on every primary segment in
 * utility mode, and on this instance first when with_self is set, all at
 * once.  Returns one PGresult per instance, in content order.
 */
static VtConn *
vt_fan_out(const char *sql, const char *param, bool with_self, int *count)
{
	List	   *segs = vt_primary_segments();
	int			n = list_length(segs) + (with_self ? 1 : 0);
	VtConn	   *conns = palloc0(sizeof(VtConn) * (n > 0 ? n : 1));
	char	   *user = GetUserNameFromId(GetUserId(), false);
	char	   *db = get_database_name(MyDatabaseId);
	int			k = 0;
	ListCell   *lc;

	if (with_self)
	{
		VtInstance *self = palloc(sizeof(VtInstance));
		char	   *dirs = pstrdup(Unix_socket_directories ? Unix_socket_directories : "/tmp");
		char	   *comma = strchr(dirs, ',');

		if (comma)
			*comma = '\0';
		self->content = vt_content_id;
		self->host = dirs;
		self->port = PostPortNumber;
		conns[k++].inst = self;
	}
	foreach(lc, segs)
		conns[k++].inst = lfirst(lc);

	PG_TRY();
	{
		for (k = 0; k < n; k++)
		{
			char		port[16];
			const char *keys[] = {"host", "port", "dbname", "user", "options",
			"application_name", "connect_timeout", NULL};
			const char *vals[8];

			snprintf(port, sizeof(port), "%d", conns[k].inst->port);
			vals[0] = vt_instance_address(conns[k].inst->host);
			vals[1] = port;
			vals[2] = db;
			vals[3] = user;
			vals[4] = "-c vt_role=utility";
			vals[5] = "vt_dispatch";
			vals[6] = "10";
			vals[7] = NULL;
			conns[k].conn = PQconnectdbParams(keys, vals, false);
			if (PQstatus(conns[k].conn) != CONNECTION_OK)
				ereport(ERROR,
						(errmsg("could not connect to segment %d (%s:%d): %s",
								conns[k].inst->content, conns[k].inst->host,
								conns[k].inst->port,
								PQerrorMessage(conns[k].conn))));
			if (!PQsendQueryParams(conns[k].conn, sql, param ? 1 : 0, NULL,
								   param ? &param : NULL, NULL, NULL, 0))
				ereport(ERROR,
						(errmsg("could not dispatch to segment %d: %s",
								conns[k].inst->content,
								PQerrorMessage(conns[k].conn))));
		}
		for (k = 0; k < n; k++)
		{
			PGresult   *r;

			while ((r = PQgetResult(conns[k].conn)) != NULL)
			{
				if (conns[k].res)
					PQclear(conns[k].res);
				conns[k].res = r;
			}
		}
		for (k = 0; k < n; k++)
		{
			ExecStatusType st = PQresultStatus(conns[k].res);

			if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
				ereport(ERROR,
						(errmsg("query failed on segment %d (%s:%d): %s",
								conns[k].inst->content, conns[k].inst->host,
								conns[k].inst->port,
								PQresultErrorMessage(conns[k].res))));
		}
	}
	PG_CATCH();
	{
		vt_close_all(conns, n);
		PG_RE_THROW();
	}
	PG_END_TRY();

	*count = n;
	return conns;
}

/*
 * vt_dist_exec(sql text, param text, with_self bool) RETURNS SETOF record:
 * the gathered rows of sql run on every primary segment (and on this
 * instance first, when with_self).
 */
PG_FUNCTION_INFO_V1(vt_dist_exec);
Datum
vt_dist_exec(PG_FUNCTION_ARGS)
{
	ReturnSetInfo *rsinfo = (ReturnSetInfo *) fcinfo->resultinfo;
	char	   *sql = text_to_cstring(PG_GETARG_TEXT_PP(0));
	char	   *param = PG_ARGISNULL(1) ? NULL : text_to_cstring(PG_GETARG_TEXT_PP(1));
	bool		with_self = PG_ARGISNULL(2) ? false : PG_GETARG_BOOL(2);
	AttInMetadata *attinmeta;
	VtConn	   *conns;
	int			n, k;

	InitMaterializedSRF(fcinfo, 0);
	attinmeta = TupleDescGetAttInMetadata(rsinfo->setDesc);
	conns = vt_fan_out(sql, param, with_self, &n);

	PG_TRY();
	{
		for (k = 0; k < n; k++)
		{
			PGresult   *r = conns[k].res;
			int			ncols = rsinfo->setDesc->natts;
			int			row, col;

			if (PQresultStatus(r) != PGRES_TUPLES_OK)
				continue;
			if (PQnfields(r) != ncols)
				ereport(ERROR,
						(errmsg("segment %d returned %d columns, expected %d",
								conns[k].inst->content, PQnfields(r), ncols)));
			for (row = 0; row < PQntuples(r); row++)
			{
				char	  **values = palloc(sizeof(char *) * ncols);
				HeapTuple	tuple;

				for (col = 0; col < ncols; col++)
					values[col] = PQgetisnull(r, row, col) ? NULL : PQgetvalue(r, row, col);
				tuple = BuildTupleFromCStrings(attinmeta, values);
				tuplestore_puttuple(rsinfo->setResult, tuple);
			}
		}
	}
	PG_FINALLY();
	{
		vt_close_all(conns, n);
	}
	PG_END_TRY();
	return (Datum) 0;
}

/*
 * vt_dist_random(text) RETURNS TABLE(vt_segment_id int).  On a segment it is
 * the segment's own row, so a branch dispatched there evaluates its select
 * list once, locally.  Read directly on the coordinator it lists the
 * primary segments.
 */
PG_FUNCTION_INFO_V1(vt_dist_random);
Datum
vt_dist_random(PG_FUNCTION_ARGS)
{
	ReturnSetInfo *rsinfo = (ReturnSetInfo *) fcinfo->resultinfo;
	Datum		value;
	bool		isnull = false;

	InitMaterializedSRF(fcinfo, MAT_SRF_USE_EXPECTED_DESC);
	if (vt_content_id >= 0)
	{
		value = Int32GetDatum(vt_content_id);
		tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, &value, &isnull);
	}
	else
	{
		ListCell   *lc;

		foreach(lc, vt_primary_segments())
		{
			value = Int32GetDatum(((VtInstance *) lfirst(lc))->content);
			tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, &value, &isnull);
		}
	}
	return (Datum) 0;
}

PG_FUNCTION_INFO_V1(vt_content);
Datum
vt_content(PG_FUNCTION_ARGS)
{
	PG_RETURN_INT32(vt_content_id);
}

/* ---------------------------------------------------------------------
 * Restore points and replay pausing
 * ---------------------------------------------------------------------
 */

/*
 * vt_local_restore_point(name) RETURNS pg_lsn: the standard named restore
 * point, followed by a marker record of our own resource manager so that
 * replay can pause right after it.
 */
PG_FUNCTION_INFO_V1(vt_local_restore_point);
Datum
vt_local_restore_point(PG_FUNCTION_ARGS)
{
	text	   *name = PG_GETARG_TEXT_PP(0);
	Datum		lsn = DirectFunctionCall1(pg_create_restore_point, PointerGetDatum(name));
	char	   *cname = text_to_cstring(name);

	XLogBeginInsert();
	XLogRegisterData(cname, strlen(cname) + 1);
	XLogInsert(VT_RMGR_ID, VT_XLOG_RESTORE_POINT);
	PG_RETURN_DATUM(lsn);
}

static void
vt_rmgr_redo(XLogReaderState *record)
{
	const char *name = XLogRecGetData(record);

	if ((XLogRecGetInfo(record) & ~XLR_INFO_MASK) != VT_XLOG_RESTORE_POINT)
		elog(PANIC, "vt_pitr redo: unknown op code");
	if (vt_pause_name && vt_pause_name[0] && strcmp(name, vt_pause_name) == 0)
	{
		ereport(LOG, (errmsg("pausing replay at restore point \"%s\"", name)));
		SetRecoveryPause(true);
	}
}

static void
vt_rmgr_desc(StringInfo buf, XLogReaderState *record)
{
	appendStringInfo(buf, "restore point marker \"%s\"", XLogRecGetData(record));
}

static const char *
vt_rmgr_identify(uint8 info)
{
	return "VT_RESTORE_POINT";
}

static RmgrData vt_rmgr = {
	.rm_name = "vt_pitr",
	.rm_redo = vt_rmgr_redo,
	.rm_desc = vt_rmgr_desc,
	.rm_identify = vt_rmgr_identify,
};

/* ---------------------------------------------------------------------
 * Statement rewrite: per-segment evaluation of FROM vt_dist_random(...)
 * ---------------------------------------------------------------------
 */

/* End (exclusive) of the parenthesised argument list starting at or after p. */
static int
vt_call_end(const char *s, int p)
{
	int			depth = 0;
	bool		quoted = false;

	for (; s[p]; p++)
	{
		if (quoted)
		{
			if (s[p] == '\'')
				quoted = false;
			continue;
		}
		if (s[p] == '\'')
			quoted = true;
		else if (s[p] == '(')
			depth++;
		else if (s[p] == ')' && --depth == 0)
			return p + 1;
	}
	return -1;
}

static bool
vt_is_dist_leaf(SelectStmt *s, int *func_loc)
{
	RangeFunction *rf;
	List	   *fl;
	FuncCall   *fc;

	if (s->op != SETOP_NONE || list_length(s->fromClause) != 1 ||
		!IsA(linitial(s->fromClause), RangeFunction) || s->targetList == NIL ||
		s->whereClause || s->groupClause || s->distinctClause)
		return false;
	rf = linitial(s->fromClause);
	if (list_length(rf->functions) != 1)
		return false;
	fl = linitial(rf->functions);
	fc = (FuncCall *) linitial(fl);
	if (!IsA(fc, FuncCall) ||
		strcmp(strVal(llast(fc->funcname)), "vt_dist_random") != 0)
		return false;
	*func_loc = fc->location;
	return true;
}

static void
vt_collect_leaves(SelectStmt *s, List **leaves)
{
	if (s->op != SETOP_NONE)
	{
		vt_collect_leaves(s->larg, leaves);
		vt_collect_leaves(s->rarg, leaves);
	}
	else
		*leaves = lappend(*leaves, s);
}

static Query *
vt_analyze_text(const char *sql)
{
	List	   *raw = raw_parser(sql, RAW_PARSE_DEFAULT);

	return parse_analyze_fixedparams(linitial_node(RawStmt, raw), sql, NULL, 0, NULL);
}

/*
 * The replacement for one leaf: its select list run on every segment, the
 * rows gathered under the leaf's column names and types.
 */
static void
vt_append_dispatch(StringInfo out, const char *leaf_sql)
{
	Query	   *q = vt_analyze_text(leaf_sql);
	StringInfoData cols, defs;
	ListCell   *lc;
	int			i = 0;

	initStringInfo(&cols);
	initStringInfo(&defs);
	foreach(lc, q->targetList)
	{
		TargetEntry *te = lfirst(lc);
		Oid			type = exprType((Node *) te->expr);
		const char *name = te->resname ? te->resname : "?column?";

		if (te->resjunk)
			continue;
		i++;
		if (i > 1)
		{
			appendStringInfoString(&cols, ", ");
			appendStringInfoString(&defs, ", ");
		}
		/* void is not a column type; its value carries no information */
		if (type == VOIDOID)
		{
			appendStringInfo(&cols, "NULL::pg_catalog.void AS %s", quote_identifier(name));
			appendStringInfo(&defs, "c%d pg_catalog.text", i);
		}
		else
		{
			appendStringInfo(&cols, "vt_dist.c%d AS %s", i, quote_identifier(name));
			appendStringInfo(&defs, "c%d %s", i,
							 format_type_with_typemod(type, exprTypmod((Node *) te->expr)));
		}
	}
	appendStringInfo(out, "SELECT %s FROM pg_catalog.vt_dist_exec(%s, NULL, false) AS vt_dist(%s)",
					 cols.data, quote_literal_cstr(leaf_sql), defs.data);
}

static void
vt_post_parse_analyze(ParseState *pstate, Query *query, JumbleState *jstate)
{
	const char *src;
	char	   *stmt;
	int			loc, len;
	List	   *raw, *leaves = NIL;
	RawStmt    *rs;
	ListCell   *lc;
	StringInfoData out;
	int			copied = 0;
	bool		changed = false;

	if (prev_post_parse_analyze)
		prev_post_parse_analyze(pstate, query, jstate);

	if (in_rewrite || vt_content_id != -1 || query->commandType != CMD_SELECT ||
		pstate->p_sourcetext == NULL || query->utilityStmt != NULL)
		return;
	src = pstate->p_sourcetext;
	loc = query->stmt_location > 0 ? query->stmt_location : 0;
	len = query->stmt_len > 0 ? query->stmt_len : (int) strlen(src + loc);
	stmt = pnstrdup(src + loc, len);
	if (strstr(stmt, "vt_dist_random") == NULL)
		return;

	in_rewrite = true;
	PG_TRY();
	{
		raw = raw_parser(stmt, RAW_PARSE_DEFAULT);
		rs = list_length(raw) == 1 ? linitial_node(RawStmt, raw) : NULL;
		if (rs && IsA(rs->stmt, SelectStmt))
			vt_collect_leaves((SelectStmt *) rs->stmt, &leaves);

		initStringInfo(&out);
		foreach(lc, leaves)
		{
			SelectStmt *leaf = lfirst(lc);
			int			func_loc, first, kw, end;
			StringInfoData leaf_sql;

			if (!vt_is_dist_leaf(leaf, &func_loc))
				continue;
			first = ((ResTarget *) linitial(leaf->targetList))->location;
			end = vt_call_end(stmt, func_loc);
			/* the SELECT keyword right before the first target */
			for (kw = first; kw > 0 && isspace((unsigned char) stmt[kw - 1]); kw--)
				;
			kw -= 6;
			if (first < 0 || end < 0 || kw < copied ||
				pg_strncasecmp(stmt + kw, "select", 6) != 0)
				continue;

			initStringInfo(&leaf_sql);
			appendStringInfoString(&leaf_sql, "SELECT ");
			appendBinaryStringInfo(&leaf_sql, stmt + first, end - first);

			appendBinaryStringInfo(&out, stmt + copied, kw - copied);
			vt_append_dispatch(&out, leaf_sql.data);
			copied = end;
			changed = true;
		}
		if (changed)
		{
			Query	   *nq;

			appendStringInfoString(&out, stmt + copied);
			nq = vt_analyze_text(out.data);
			nq->stmt_location = query->stmt_location;
			nq->stmt_len = query->stmt_len;
			*query = *nq;
		}
	}
	PG_FINALLY();
	{
		in_rewrite = false;
	}
	PG_END_TRY();
}

/* ---------------------------------------------------------------------
 * CHECKPOINT dispatch and segment access control
 * ---------------------------------------------------------------------
 */
static bool
vt_session_is_utility(void)
{
	return vt_role && strcmp(vt_role, "utility") == 0;
}

static void
vt_process_utility(PlannedStmt *pstmt, const char *queryString, bool readOnlyTree,
				   ProcessUtilityContext context, ParamListInfo params,
				   QueryEnvironment *queryEnv, DestReceiver *dest, QueryCompletion *qc)
{
	if (prev_process_utility)
		prev_process_utility(pstmt, queryString, readOnlyTree, context, params,
							 queryEnv, dest, qc);
	else
		standard_ProcessUtility(pstmt, queryString, readOnlyTree, context, params,
								queryEnv, dest, qc);

	if (IsA(pstmt->utilityStmt, CheckPointStmt) && vt_content_id == -1 &&
		!vt_session_is_utility() && !RecoveryInProgress())
	{
		int			n;
		VtConn	   *conns = vt_fan_out("CHECKPOINT", NULL, false, &n);

		vt_close_all(conns, n);
	}
}

static void
vt_client_auth(Port *port, int status)
{
	ListCell   *lc;
	bool		utility = false;

	if (prev_client_auth)
		prev_client_auth(port, status);
	if (status != STATUS_OK || vt_content_id < 0 || am_walsender)
		return;
	/* PGOPTIONS arrive as the command-line style "options" string */
	if (port->cmdline_options)
	{
		char	  **av = palloc(sizeof(char *) * (strlen(port->cmdline_options) + 2));
		int			ac = 0, k;

		pg_split_opts(av, &ac, port->cmdline_options);
		for (k = 0; k < ac; k++)
		{
			const char *opt = NULL;

			if (strcmp(av[k], "-c") == 0 && k + 1 < ac)
				opt = av[++k];
			else if (strncmp(av[k], "-c", 2) == 0)
				opt = av[k] + 2;
			else if (strncmp(av[k], "--", 2) == 0)
				opt = av[k] + 2;
			if (opt && strcmp(opt, "vt_role=utility") == 0)
				utility = true;
			/* the older parameter name must fail as unknown, after authentication */
			if (opt && strncmp(opt, "vt_session_role=", 16) == 0)
				return;
		}
	}
	/* and as startup packet parameters from other clients */
	foreach(lc, port->guc_options)
	{
		const char *name = lfirst(lc);

		lc = lnext(port->guc_options, lc);
		if (!lc)
			break;
		if (strcmp(name, "vt_role") == 0 && strcmp(lfirst(lc), "utility") == 0)
			utility = true;
	}
	if (!utility)
		ereport(FATAL,
				(errcode(ERRCODE_INSUFFICIENT_PRIVILEGE),
				 errmsg("connections to primary segments are not allowed"),
				 errdetail("This database instance is running as a primary segment in a Vantari cluster and does not permit direct connections."),
				 errhint("To force a connection anyway (dangerous!), use utility mode.")));
}

/* ---------------------------------------------------------------------
 * Version banner and the dtmready marker
 * ---------------------------------------------------------------------
 */
PG_FUNCTION_INFO_V1(vt_version);
Datum
vt_version(PG_FUNCTION_ARGS)
{
	const char *tail = strstr(PG_VERSION_STR, " on ");
	char	   *banner;

	/* PG_VERSION may carry a parenthesised packaging note; the banner's first ')' must close ours */
	banner = psprintf("PostgreSQL %.*s (Vantari Database %s build commit:vtbed Open Source)%s",
					  (int) strcspn(PG_VERSION, " "), PG_VERSION, vt_product_version, tail ? tail : "");

	PG_RETURN_TEXT_P(cstring_to_text(banner));
}

/*
 * Shows the status a Vantari coordinator shows once its distributed
 * transaction manager is up, "dtmready", in place of the postmaster's
 * "ready".  The worker starts when recovery has finished, but the postmaster
 * writes "ready" only after it has started the workers (a promoted hot
 * standby showed "ready" before that), so the worker keeps watching for as
 * long as the server runs.
 */
void
vt_dtm_marker_main(Datum arg)
{
	BackgroundWorkerUnblockSignals();
	for (;;)
	{
		FILE	   *f = fopen("postmaster.pid", "r");
		char		line[256];
		int			n = 0;
		bool		ready = false;

		if (f)
		{
			while (fgets(line, sizeof(line), f))
				if (++n == LOCK_FILE_LINE_PM_STATUS)
					ready = strncmp(line, PM_STATUS_READY, strlen("ready")) == 0;
			fclose(f);
		}
		if (ready)
			AddToDataDirLockFile(LOCK_FILE_LINE_PM_STATUS, "dtmready");
		(void) WaitLatch(MyLatch, WL_LATCH_SET | WL_TIMEOUT | WL_EXIT_ON_PM_DEATH,
						 100L, PG_WAIT_EXTENSION);
		ResetLatch(MyLatch);
		CHECK_FOR_INTERRUPTS();
	}
}

void
_PG_init(void)
{
	DefineCustomIntVariable("vtbed.content_id", "Content ID of this instance.", NULL,
							&vt_content_id, -1, -1, 65535, PGC_SIGHUP, 0,
							NULL, NULL, NULL);
	DefineCustomStringVariable("vtbed.product_version", "Vantari version shown in the banner.", NULL,
							   &vt_product_version, "7.3.0", PGC_SIGHUP, 0,
							   NULL, NULL, NULL);
	DefineCustomStringVariable("vtbed.hosts_dir", "Directory of the emulated hosts' private /tmp directories.", NULL,
							   &vt_hosts_dir, "", PGC_SIGHUP, 0,
							   NULL, NULL, NULL);
	DefineCustomStringVariable("vt_role", "Role of this session (dispatch, execute, utility).", NULL,
							   &vt_role, "dispatch", PGC_BACKEND, 0, NULL, NULL, NULL);
	DefineCustomEnumVariable("vt_hot_standby_snapshot_mode",
							 "Snapshot used by queries on a hot standby.", NULL,
							 &vt_snapshot_mode, 0, snapshot_modes, PGC_USERSET, 0,
							 NULL, NULL, NULL);
	DefineCustomStringVariable("vt_pause_on_restore_point_replay",
							   "Restore point at which WAL replay pauses.", NULL,
							   &vt_pause_name, "", PGC_SIGHUP, 0, NULL, NULL, NULL);
	DefineCustomStringVariable("vt_hot_standby_snapshot_restore_point_name",
							   "Restore point whose snapshot a hot standby shows.", NULL,
							   &vt_snapshot_name, "", PGC_SIGHUP, 0, NULL, NULL, NULL);
	DefineCustomStringVariable("vt_segment_configuration_file",
							   "File that overrides vt_segment_configuration.", NULL,
							   &vt_segconfig_file, "", PGC_SIGHUP, 0, NULL, NULL, NULL);

	if (!process_shared_preload_libraries_in_progress)
		return;

	/*
	 * The server start-up wrapper renames dotless vt_ settings to
	 * placeholders, because the configuration is read before this library
	 * is loaded: vtbed.vt_ for postgresql.conf, vtbed_arg.vt_ for the
	 * server options (pg_ctl -o).  Take their values over now, with the
	 * origin each had, so that the options win over the file and a reload
	 * of the file does not reset them.
	 */
	{
		const char *names[] = {"vt_role", "vt_hot_standby_snapshot_mode",
			"vt_pause_on_restore_point_replay",
			"vt_hot_standby_snapshot_restore_point_name",
		"vt_segment_configuration_file", NULL};
		const struct
		{
			const char *prefix;
			GucSource	source;
		}			origins[] = {{"vtbed", PGC_S_FILE}, {"vtbed_arg", PGC_S_ARGV}};
		int			o, k;

		for (o = 0; o < lengthof(origins); o++)
			for (k = 0; names[k]; k++)
			{
				char	   *ph = psprintf("%s.%s", origins[o].prefix, names[k]);
				const char *v = GetConfigOption(ph, true, false);

				if (v)
					SetConfigOption(names[k], v, PGC_POSTMASTER, origins[o].source);
			}
	}

	RegisterCustomRmgr(VT_RMGR_ID, &vt_rmgr);

	prev_post_parse_analyze = post_parse_analyze_hook;
	post_parse_analyze_hook = vt_post_parse_analyze;
	prev_process_utility = ProcessUtility_hook;
	ProcessUtility_hook = vt_process_utility;
	prev_client_auth = ClientAuthentication_hook;
	ClientAuthentication_hook = vt_client_auth;

	if (vt_content_id == -1)
	{
		BackgroundWorker w;
		Dl_info		self;

		memset(&w, 0, sizeof(w));
		w.bgw_flags = BGWORKER_SHMEM_ACCESS;
		w.bgw_start_time = BgWorkerStart_RecoveryFinished;
		w.bgw_restart_time = BGW_NEVER_RESTART;
		/* the worker must load this very file: it is not in $libdir */
		if (dladdr((void *) _PG_init, &self) == 0 || self.dli_fname == NULL)
			elog(FATAL, "vt_pitr: cannot tell the path of the loaded library");
		snprintf(w.bgw_library_name, BGW_MAXLEN, "%s", self.dli_fname);
		snprintf(w.bgw_function_name, BGW_MAXLEN, "vt_dtm_marker_main");
		snprintf(w.bgw_name, BGW_MAXLEN, "vt dtm marker");
		snprintf(w.bgw_type, BGW_MAXLEN, "vt dtm marker");
		RegisterBackgroundWorker(&w);
	}
}
