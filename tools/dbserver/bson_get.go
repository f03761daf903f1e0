package main

// Get returns the top-level field `name`. It walks the elements as each does, without a call per
// element: every query, projection and expression reads fields through it.
func (d Doc) Get(name string) Value {
	if len(d) < 5 {
		return Value{}
	}
	p := 4
	end := len(d) - 1
	for p < end {
		t := d[p]
		p++
		i := p
		for i < end && d[i] != 0 {
			i++
		}
		if i == end {
			return Value{}
		}
		hit := i-p == len(name) && string(d[p:i]) == name
		p = i + 1
		var n int
		switch t {
		case tDouble, tDateTime, tTimestamp, tInt64:
			n = 8
		case tInt32:
			n = 4
		case tBool:
			n = 1
		case tNull, tUndefined, tMinKey, tMaxKey:
			n = 0
		default:
			var err error
			if n, err = valueSize(t, d[p:end]); err != nil {
				return Value{}
			}
		}
		if n > end-p {
			return Value{}
		}
		if hit {
			return Value{t, d[p : p+n]}
		}
		p += n
	}
	return Value{}
}
