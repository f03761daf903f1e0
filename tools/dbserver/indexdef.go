package main

// What an index definition may ask for. Indexes other than unique ones only answer listIndexes
// here, so their options change nothing; a unique index enforces what it is declared with, and
// options that would change what it refuses are themselves refused.

import "strings"

// checkIndexDef refuses index definitions this server cannot honour as MongoDB would.
func checkIndexDef(def Doc) *cmdError {
	var ce *cmdError
	def.Get("key").Doc().each(func(n []byte, v Value) bool {
		switch {
		case v.IsNumber():
			if v.Float() == 0 || v.Float() != v.Float() {
				ce = newErr(67, "Values in the index key pattern can't be 0 or NaN: "+string(n))
			}
		case v.T == tString:
			switch v.Str() {
			case "text", "2d", "2dsphere", "hashed", "geoHaystack":
				ce = newErr(238, "index type '"+v.Str()+"' is not supported by this server")
			default:
				ce = newErr(67, "Unknown index plugin '"+v.Str()+"'")
			}
		default:
			ce = newErr(67, "Values in v:2 index key pattern cannot be of type "+typeAlias(v.T)+
				". Only numbers > 0, numbers < 0, and strings are allowed.")
		}
		if strings.Contains(string(n), "$**") {
			ce = newErr(238, "wildcard indexes are not supported by this server")
		}
		return ce == nil
	})
	if ce != nil {
		return ce
	}
	for _, opt := range []string{"partialFilterExpression", "collation", "expireAfterSeconds"} {
		if def.Get(opt).T != 0 {
			return newErr(238, "the index option "+opt+" is not supported by this server")
		}
	}
	return nil
}
