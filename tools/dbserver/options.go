package main

// Command options that change what a command means and that this server does not implement: they
// are refused with NotImplemented (238) rather than ignored.

// A collation other than the simple one changes how strings compare.
func nonSimpleCollation(v Value) bool {
	if v.T == 0 || v.T == tNull {
		return false
	}
	return !(v.T == tDocument && v.Doc().Get("locale").Str() == "simple")
}

func notImplementedOption(cmd, option string) *cmdError {
	return newErr(238, "the option '"+option+"' of "+cmd+" is not supported by this server")
}

// checkOptions refuses the options of a command this server would otherwise ignore.
func checkOptions(name string, cmd Doc) *cmdError {
	switch name {
	case "find", "aggregate", "count", "distinct", "findAndModify", "findandmodify":
		if nonSimpleCollation(cmd.Get("collation")) {
			return notImplementedOption(name, "collation")
		}
		if cmd.Get("let").T != 0 {
			return notImplementedOption(name, "let")
		}
	}
	switch name {
	case "find":
		for _, opt := range []string{"returnKey", "showRecordId", "tailable", "awaitData"} {
			if cmd.Get(opt).Bool() {
				return notImplementedOption(name, opt)
			}
		}
		if h := cmd.Get("hint"); h.T == tDocument && h.Doc().Get("$natural").T != 0 {
			// A natural-order hint sets the order of the results.
			return notImplementedOption(name, "hint $natural")
		}
		for _, opt := range []string{"min", "max"} {
			if v := cmd.Get(opt); v.T == tDocument && len(v.B) > 5 {
				return notImplementedOption(name, opt)
			}
		}
	case "findAndModify", "findandmodify":
		if v := cmd.Get("arrayFilters"); v.T == tArray && len(v.B) > 5 {
			return notImplementedOption(name, "arrayFilters")
		}
	case "update", "delete":
		if cmd.Get("let").T != 0 {
			return notImplementedOption(name, "let")
		}
		list := "updates"
		if name == "delete" {
			list = "deletes"
		}
		for _, st := range cmd.Get(list).Array() {
			if st.T != tDocument {
				continue
			}
			sd := st.Doc()
			if nonSimpleCollation(sd.Get("collation")) {
				return notImplementedOption(name, "collation")
			}
			if v := sd.Get("arrayFilters"); v.T == tArray && len(v.B) > 5 {
				return notImplementedOption(name, "arrayFilters")
			}
			if sd.Get("c").T != 0 {
				return notImplementedOption(name, "c")
			}
		}
	}
	return nil
}

// checkFindAndModifyForm refuses the combinations findAndModify cannot mean: a removal with an
// update, an upsert or new.
func checkFindAndModifyForm(cmd Doc) *cmdError {
	if !cmd.Get("remove").Bool() {
		return nil
	}
	switch {
	case cmd.Get("update").T != 0 && cmd.Get("update").T != tNull:
		return newErr(9, "Cannot specify both an update and remove=true")
	case cmd.Get("upsert").Bool():
		return newErr(9, "Cannot specify both upsert=true and remove=true")
	case cmd.Get("new").Bool():
		return newErr(9, "Cannot specify both new=true and remove=true; 'remove' always returns the deleted document")
	}
	return nil
}
